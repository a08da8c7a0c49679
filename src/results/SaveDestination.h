#pragma once

#include <cstdint>
#include <string>

// The chosen folder and everything made below it, reached only through descriptors: folders
// with mkdirat and O_DIRECTORY|O_NOFOLLOW, files with O_CREAT|O_EXCL|O_NOFOLLOW, so that no
// name, no symbolic link planted before or during a save and no existing file can send data
// anywhere but into a new file inside the chosen folder. The working directory is never changed.
class SaveDestination {
public:
    // An open folder descriptor, closed when it goes.
    class Folder {
    public:
        Folder() = default;
        explicit Folder(int fd) : fd_(fd) {}
        ~Folder();
        Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
        Folder& operator=(Folder&& other) noexcept;
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        int fd() const { return fd_; }
        bool isOpen() const { return fd_ >= 0; }

    private:
        int fd_ = -1;
    };

    struct Made {
        int fd = -1;      // the new file, open for writing (the caller closes it); -1 on failure
        std::string name; // the name it got
        int error = 0;    // errno of the failure
    };

    // The folder the user chose (which may itself be reached through a link the user picked).
    static Folder openChosen(const std::string& path, int& error);

    // The folder `name` inside parent: an existing folder of that name is used; when the name
    // is taken by anything else (a file, a link) a new name is found. Gives the folder open and
    // the name it has; a closed folder and errno when none could be made or opened.
    static Folder makeFolder(const Folder& parent, const std::string& name, std::string& madeName, int& error);
    // Opens a folder made before by name, without following a link put there since.
    static Folder openFolder(const Folder& parent, const std::string& name, int& error);

    // A new file inside parent under `name`, or the first free candidate name; never an
    // existing entry. Mode 0644.
    static Made createFile(const Folder& parent, const std::string& name);

    // Gives an unfinished file a name saying so (first free partial name); false when it kept
    // its own.
    static bool renameAsPartial(const Folder& parent, const std::string& name, std::string& newName);

    // Tries this many names before giving up on an entry.
    static constexpr uint32_t kMaxAttempts = 10000;
};
