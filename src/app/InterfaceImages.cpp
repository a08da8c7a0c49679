#include "app/InterfaceImages.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QStorageInfo>
#include <QSvgRenderer>

#include "platform/Bundle.h"

std::array<QImage, 10> gRatingImages;
std::array<QImage, 3> gValidityImages;
QImage gDeletedOverlayImage;

namespace images {
namespace {

std::filesystem::path& folderSetting() {
    static std::filesystem::path folder;
    return folder;
}

QString pathOf(const QString& name) {
    return QString::fromStdString((imageFolder() / (name.toStdString() + ".svg")).string());
}

// The theme's name of each generic icon, and the program's own picture of it.
struct GenericNames {
    const char* theme;
    const char* own;
};
GenericNames namesOf(Generic which) {
    switch (which) {
    case Generic::Folder:
        return {"folder", "generic-folder"};
    case Generic::RemovableMedia:
        return {"drive-removable-media", "generic-removable-media"};
    case Generic::HardDisk:
        return {"drive-harddisk", "generic-hard-disk"};
    case Generic::RichTextPackage:
        return {"x-office-document", "generic-rich-text-package"};
    case Generic::Document:
        break;
    }
    return {"text-x-generic", "generic-document"};
}

} // namespace

const QStringList& namedImages() {
    static const QStringList names = {
        // Ratings, validity and the deleted mark of the cells.
        "0_5", "1_", "1_5", "2_", "2_5", "3_", "3_5", "4_", "4_5", "5_", "DeleteOverlay_6", "red", "green",
        "grey",
        // Preview, the results screen's view buttons, the signature bar.
        "preview-loading", "preview-failed", "data-view", "file-types-view", "folder-select", "folder-delete",
        "gradient-thick",
        // The wizard's pictures.
        "wizard", "wizard2", "Recover_File_hover", "Recover_Photos_hover", "Recover_Partition_Drives_hover",
        "Fast_File_Recovery_hover", "Advanced_File_Recovery_hover", "Fast_Photo_Recovery_hover",
        "Advanced_Photo_Recovery_hover", "Partition_Recovery_hover", "Formatted_Reformatted_Recovery_hover",
        // The hover buttons' pairs.
        "rf-normal", "rf-hover", "rp-normal", "rp-hover", "rpd-normal", "rpd-hover", "ffr-normal",
        "ffr-hover", "afr-normal", "afr-hover", "fpr-normal", "fpr-hover", "apr-normal", "apr-hover",
        "pr-normal", "pr-hover", "frr-normal", "frr-hover", "home-normal", "home-hover", "home2-normal",
        "home2-hover", "help-normal", "help-hover",
        // The program's own generic icons.
        "generic-folder", "generic-document", "generic-removable-media", "generic-hard-disk",
        "generic-rich-text-package"};
    return names;
}

std::filesystem::path imageFolder() {
    const auto& set = folderSetting();
    return set.empty() ? bundle::resourcesPath() / "images" : set;
}

void setImageFolder(const std::filesystem::path& folder) {
    folderSetting() = folder;
}

bool exists(const QString& name) {
    return QFileInfo(pathOf(name)).isFile();
}

QImage named(const QString& name, qreal devicePixelRatio) {
    if (!exists(name))
        return {};
    QSvgRenderer svg(pathOf(name));
    if (!svg.isValid())
        return {};
    const QSize size = svg.defaultSize();
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        svg.render(&p);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon icon(const QString& name) {
    static QHash<QString, QIcon> cache;
    if (auto it = cache.find(name); it != cache.end())
        return *it;
    QIcon made;
    for (qreal ratio : {1.0, 2.0}) {
        const QImage image = named(name, ratio);
        if (!image.isNull())
            made.addPixmap(QPixmap::fromImage(image));
    }
    cache.insert(name, made);
    return made;
}

QIcon generic(Generic which) {
    static QHash<int, QIcon> cache;
    const int key = static_cast<int>(which);
    if (auto it = cache.find(key); it != cache.end())
        return *it;
    const GenericNames names = namesOf(which);
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(names.theme));
    if (icon.isNull() || icon.availableSizes().isEmpty())
        icon = images::icon(QString::fromLatin1(names.own));
    cache.insert(key, icon);
    return icon;
}

QIcon forExtension(const QString& extension) {
    static QHash<QString, QIcon> cache;
    if (extension.isEmpty())
        return generic(Generic::Document);
    if (auto it = cache.find(extension); it != cache.end())
        return *it;
    static const QMimeDatabase db;
    const QMimeType type =
        db.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    QIcon icon;
    if (type.isValid() && !type.isDefault()) {
        icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull() || icon.availableSizes().isEmpty())
        icon = generic(Generic::Document);
    cache.insert(extension, icon);
    return icon;
}

QIcon forMountedPath(const QString& path) {
    // The desktop's icon of a mounted volume is its drive icon; a folder that is not a mount
    // point has none.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return {};
    const QStorageInfo storage(path);
    if (!storage.isValid() || QDir(storage.rootPath()) != QDir(path))
        return {};
    const QIcon icon = QIcon::fromTheme(QStringLiteral("drive-harddisk"));
    return icon.availableSizes().isEmpty() ? QIcon() : icon;
}

const QImage& highlightImage() {
    static const QImage image = [] {
        static const int rows[18][3] = {
            {61, 123, 218}, {89, 153, 229}, {86, 150, 228}, {83, 147, 227}, {80, 143, 226}, {76, 139, 224},
            {71, 135, 223}, {67, 130, 221}, {64, 126, 219}, {59, 121, 217}, {55, 117, 216}, {50, 112, 214},
            {46, 108, 213}, {42, 104, 212}, {39, 100, 210}, {35, 97, 209},  {33, 94, 208},  {31, 92, 207}};
        QImage img(1, 18, QImage::Format_RGB32);
        for (int y = 0; y < 18; ++y)
            img.setPixel(0, y, qRgb(rows[y][0], rows[y][1], rows[y][2]));
        return img;
    }();
    return image;
}

} // namespace images

void loadSharedImages() {
    // Without a desktop theme the icons of file types come from the distribution's own set.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    static const char* const ratings[] = {"0_5", "1_", "1_5", "2_", "2_5", "3_", "3_5", "4_", "4_5", "5_"};
    for (size_t i = 0; i < gRatingImages.size(); ++i)
        gRatingImages[i] = images::named(QString::fromLatin1(ratings[i]), 2.0);
    static const char* const validity[] = {"green", "grey", "red"};
    for (size_t i = 0; i < gValidityImages.size(); ++i)
        gValidityImages[i] = images::named(QString::fromLatin1(validity[i]), 2.0);
    gDeletedOverlayImage = images::named(QStringLiteral("DeleteOverlay_6"), 2.0);
}
