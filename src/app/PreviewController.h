#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "app/WorkerJobs.h"

class QAudioOutput;
class QIcon;
class QLabel;
class QMediaPlayer;
class QPlainTextEdit;
class QStackedWidget;
class QTimer;
class QVideoWidget;
class QWidget;
class Vemlo_Recovery_SoftwareAppDelegate;
class Volume;
struct NewDir;

// The preview window: the file selected in the result outline as a picture, a movie or audio
// in a player (with its tags, cover art and scrolling lyrics), or the printable characters of
// its first block. Data is read on a loader thread through the extent walk saving uses, and
// decoded there; the window only shows what the loader hands it. At most two requests are in
// flight: a newer loader stops the older one (which then shows the failed picture) before it
// reads anything. Without an audio output or a video display the player is not made (nor
// without an audio output for a type that holds sound only): the window still opens, shows the
// tags, and says what is missing.
class PreviewController : public QObject {
    Q_OBJECT
public:
    // Files at or above this size are never loaded (their first block is shown as text), and no
    // single read is larger.
    static constexpr uint64_t kLoadLimit = 50'000'000;
    enum Kind { Text = 0, Image = 1, Movie = 2 };

    explicit PreviewController(Vemlo_Recovery_SoftwareAppDelegate& delegate);
    ~PreviewController() override;

    // The Preview button, a double click, or a new selection while the window is open.
    void preview();
    // Empties and closes the window; a loader still running shows nothing more.
    void previewClose();
    // Raises every loader's abort flag and returns once all have ended (before the tree they
    // read is rearranged or freed). Any thread.
    void stopReaders();

    // A picture decoded from memory, at a reduced size when it is larger than the window can
    // show; dimensions gets its own size. Null when no image reader takes the bytes. Any thread.
    static QImage decodePicture(const uint8_t* data, size_t size, QSize& dimensions);

    // The kind a file is previewed as, by its extension in lower case.
    static Kind kindOfExtension(const QString& lowerExtension);
    // What a player can use here: an audio output, a display that shows video, both or neither.
    enum PlaybackDevice { kAudioOutput = 1, kVideoDisplay = 2 };
    static int playbackDevices();
    // How a movie is played with those devices: whether a player is made at all, whether it
    // gets the sound and the picture, and what the status line says. A file of a type that
    // holds sound only gets no player without an audio output.
    struct PlaybackPlan {
        bool player = false;
        bool sound = false;
        bool picture = false;
        QString status;
    };
    static PlaybackPlan playbackPlan(int devices, bool soundOnlyFile = false);
    // What the status line says once the player has read which tracks the file holds: a file
    // without a sound track is said to have none, rather than the machine to lack a device.
    static QString trackStatus(const PlaybackPlan& plan, bool hasAudio, bool hasVideo);
    // Where the preview window goes: beside the main window's frame (right, else left, else
    // below or above) inside the screen's available area, or where it covers the least of it.
    static QPoint besideMainWindow(const QRect& mainFrame, const QSize& frameSize, const QRect& available);
    // Tests and headless runs may set the devices whatever the machine offers: -1 the
    // machine's, else a mask of PlaybackDevice.
    static void setPlaybackAvailableForTesting(int devices);

    // What the window shows, for tests.
    bool loading() const;
    QString currentTab() const;
    QSize imageDimensions() const { return imageDimensions_; }
    const QImage& shownImage() const { return shownImage_; }
    QString text(const char* name) const;
    int loaderThreadsStarted() const { return loadersStarted_; }

    struct Loaded; // what a loader hands the window

private:
    using Job = WorkerJobs::Job;
    struct Request {
        NewDir* node = nullptr;
        std::shared_ptr<Volume> volume;
        QString fileName;
        QString extension;
        bool folder = false;
        uint64_t fileSize = 0;
        Kind kind = Text;
    };

    void buildWindow();
    void load(const Request& request, const std::shared_ptr<Job>& job, const std::shared_ptr<Job>& older);
    // Runs fn on the main thread later, unless the controller has gone or the job was stopped.
    void post(const std::shared_ptr<Job>& job, std::function<void()> fn);
    void waitForLoaders();

    void showEntry(const QIcon& icon, const QString& name, const QImage& picture);
    void showLoading(const Request& request);
    void showFolder(const Request& request);
    // The failed picture with the words that say why.
    void showFailed(const QString& why);
    void showImage(const QImage& image, QSize dimensions);
    void showText(const QString& text);
    void showMovie(const std::shared_ptr<Loaded>& loaded);
    void clearMovie();
    void showVideo(bool shown);
    // A status that names what cannot be played, with "the tags are shown" only when some are.
    QString withTags(const QString& what) const;
    // The window placed beside the main window the first time it opens.
    void placeWindow();
    void startLyrics(const QString& lyrics, double seconds);
    void scrollLyricsStep();
    void setLabel(QLabel* label, const QString& text);

    Vemlo_Recovery_SoftwareAppDelegate& delegate_;
    std::shared_ptr<std::atomic<bool>> alive_;
    WorkerJobs jobs_;
    int loadersStarted_ = 0;

    QWidget* window_ = nullptr;
    QStackedWidget* tabs_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* fileName_ = nullptr;
    QLabel* image_ = nullptr;
    QLabel* failedText_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QWidget* moviePage_ = nullptr;
    QWidget* movieView_ = nullptr;
    QLabel* movieStatus_ = nullptr;
    QLabel* movieSizeLoaded_ = nullptr;
    QLabel* movieName_ = nullptr;
    QLabel* movieArtist_ = nullptr;
    QLabel* movieAlbum_ = nullptr;
    QLabel* movieDate_ = nullptr;
    QLabel* movieComment_ = nullptr;
    QLabel* movieDuration_ = nullptr;
    QLabel* lyrics_ = nullptr;
    QLabel* poster_ = nullptr;
    QLabel* bigPoster_ = nullptr;
    QVideoWidget* video_ = nullptr;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    // The movie shows moving pictures: its cover then stays small, beside the tags.
    bool videoShown_ = false;
    bool placed_ = false;
    QTimer* lyricsTimer_ = nullptr;

    QSize imageDimensions_;
    QImage shownImage_;
    // The lyrics being scrolled: the text left, and seconds per character.
    QString lyricsLeft_;
    double secondsPerCharacter_ = 0;
};
