/*
 * Turns signature trees into keyed archives and back, and chooses which file on disk to use.
 * Saving archives the categories, whose nodes and signatures encode themselves, and writes the
 * bytes in one replacement. Loading reads a bounded file and decodes it level by level: categories
 * through SigNode, their children through FileTypeNodeCoder, signatures through Sig, with each
 * level checking its own fields. The path functions put a per-user copy ahead of the shipped file,
 * for reading and writing alike.
 */
#include "signatures/SignatureFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/Bundle.h"
#include "platform/UserFolders.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/OwnFile.h"
#include "signatures/SignatureTable.h"

namespace {

// Far above any real signature tree; a larger file is not one of ours.
constexpr size_t kMaxFileBytes = 16 << 20;

// Gives none for a value that is not a string, so callers can tell a missing field from an empty
// one.
std::optional<std::string> decodeString(KeyedUnarchiver& c, std::string_view key) {
    Value v = c.decodeObject(key);
    if (!v.isString())
        return std::nullopt;
    return v.stringRef();
}

// The second level of the tree: a file-type node with its signature and no children. The
// archive names it "SigNode" like a category; decoding it here keeps the tree two levels deep.
struct FileTypeNodeCoder {
    static constexpr std::string_view kArchiveClassName = SigNode::kArchiveClassName;
    static std::shared_ptr<SigNode> initWithCoder(KeyedUnarchiver& c) {
        auto node = std::make_shared<SigNode>();
        node->setFileTypeSigNode(static_cast<uint16_t>(c.decodeInt64("fileType")));
        node->setSelected(static_cast<uint8_t>(c.decodeInt64("selected")));
        auto category = decodeString(c, "category");
        std::shared_ptr<Sig> sig = c.decodeObjectOfClass<Sig>("sig");
        // The decode calls above run without checks of their own; failed() covers them here in one
        // test, before the optional category and the sig pointer are dereferenced.
        if (c.failed() || c.containsValueForKey("children") || node->fileTypeSigNode() != SigNodeFileType ||
            !category || !sig)
            return nullptr;
        node->setCategory(*category);
        node->setSig(*sig);
        return node;
    }
};

} // namespace

// The keys must match those in initWithCoder. Unsigned fields go out as signed integers of the
// same width and are cast back on reading, which keeps every bit: the 8-byte header
// 0x89504E470D0A1A0A is stored as a negative number and comes back unchanged.
void Sig::encodeWithCoder(KeyedArchiver& c) const {
    c.encodeBool("preInstalled", preInstalled_);
    c.encodeBool("skipFileSize", skipFileSize_);
    c.encodeInt32("categoryID", categoryID_);
    c.encodeObject("category", Value(category_));
    c.encodeInt32("typeOfFile", static_cast<int32_t>(typeOfFile_));
    c.encodeObject("software", Value(software_));
    c.encodeObject("extension", Value(extension_));
    c.encodeInt32("offset", offset_);
    c.encodeInt32("headerLength", headerLength_);
    c.encodeInt64("header", static_cast<int64_t>(header_));
    c.encodeInt32("defaultSize", static_cast<int32_t>(defaultSize_));
    c.encodeInt64("userSize", static_cast<int64_t>(userSize_));
    c.encodeInt64("foundSize", static_cast<int64_t>(foundSize_));
    c.encodeInt64("skipSize", static_cast<int64_t>(skipSize_));
}

std::shared_ptr<Sig> Sig::initWithCoder(KeyedUnarchiver& c) {
    auto s = std::make_shared<Sig>();
    s->setPreInstalled(c.decodeBool("preInstalled"));
    s->setSkipFileSize(c.decodeBool("skipFileSize"));
    s->setCategoryID(static_cast<uint8_t>(c.decodeInt64("categoryID")));
    auto category = decodeString(c, "category");
    s->setTypeOfFile(static_cast<uint32_t>(c.decodeInt32("typeOfFile")));
    auto software = decodeString(c, "software");
    auto extension = decodeString(c, "extension");
    s->setOffset(static_cast<uint16_t>(c.decodeInt64("offset")));
    s->setHeaderLength(static_cast<uint8_t>(c.decodeInt64("headerLength")));
    s->setHeader(static_cast<uint64_t>(c.decodeInt64("header")));
    s->setDefaultSize(static_cast<uint32_t>(c.decodeInt32("defaultSize")));
    s->setUserSize(static_cast<uint64_t>(c.decodeInt64("userSize")));
    s->setFoundSize(static_cast<uint64_t>(c.decodeInt64("foundSize")));
    s->setSkipSize(static_cast<uint64_t>(c.decodeInt64("skipSize")));
    // The three strings stay optional until this test, because dereferencing an empty one is
    // undefined.
    if (c.failed() || !category || !software || !extension)
        return nullptr;
    s->setCategory(*category);
    s->setSoftware(*software);
    s->setExtension(*extension);
    // This has to come last, since it looks at the extension, names, header and offset set above.
    if (!sigIsWellFormed(*s))
        return nullptr;
    return s;
}

// The optional keys carry meaning for the decoders: "sig" makes a category unreadable and
// "children" does the same to a file type. Even an empty child list writes its key, so a file-type
// node must never have been given one.
void SigNode::encodeWithCoder(KeyedArchiver& c) const {
    c.encodeInt32("fileType", fileTypeSigNode_);
    if (children_)
        c.encodeObjectArray("children", *children_);
    c.encodeInt32("selected", selected_);
    c.encodeObject("category", Value(category_));
    if (sig_)
        c.encodeObject("sig", sig_.get());
}

std::shared_ptr<SigNode> SigNode::initWithCoder(KeyedUnarchiver& c) {
    auto node = std::make_shared<SigNode>();
    node->setFileTypeSigNode(static_cast<uint16_t>(c.decodeInt64("fileType")));
    auto children = c.decodeArrayOfObjectsOfClass<FileTypeNodeCoder>("children");
    node->setSelected(static_cast<uint8_t>(c.decodeInt64("selected")));
    auto category = decodeString(c, "category");
    if (c.failed() || c.containsValueForKey("sig") || node->fileTypeSigNode() != SigNodeCategory || !category)
        return nullptr;
    node->setCategory(*category);
    // A category without the "children" key is accepted and keeps a null child list.
    if (children)
        for (auto& child : *children)
            node->addChild(std::move(child));
    return node;
}

std::vector<uint8_t> archiveSignatureTree(const SigNode::List& categories) {
    return KeyedArchiver::archivedDataWithRootObjectArray(categories);
}

std::optional<SigNode::List> unarchiveSignatureTree(std::span<const uint8_t> bytes) {
    auto nodes = KeyedUnarchiver::unarchiveObjectArray<SigNode>(bytes);
    if (!nodes)
        return std::nullopt;
    SigNode::List out;
    // One null category refuses the whole tree, so callers get either a list without null
    // categories or none at all.
    for (auto& n : *nodes) {
        if (!n)
            return std::nullopt;
        out.push_back(std::move(n));
    }
    return out;
}

bool saveSignatureFile(const std::filesystem::path& path, const SigNode::List& categories) {
    const std::vector<uint8_t> bytes = archiveSignatureTree(categories);
    // An empty archive counts as a failure and is not written, so it cannot replace an existing
    // file with nothing.
    return !bytes.empty() && ownfile::writeAtomically(path, bytes);
}

std::optional<SigNode::List> loadSignatureFile(const std::filesystem::path& path) {
    const auto bytes = ownfile::readRegular(path, kMaxFileBytes);
    if (!bytes)
        return std::nullopt;
    return unarchiveSignatureTree(*bytes);
}

// Modes outside 0 to 5 fall to the nearest end: -1 gives "Sig_FR" and 9 gives "Sig_AL". Mode 2
// with backup gives "Sig_PR_backup".
std::string signatureFileName(int scanMode, bool backup) {
    const char* base = scanMode <= 1 ? "Sig_FR" : scanMode <= 3 ? "Sig_PR" : "Sig_AL";
    return std::string(base) + (backup ? "_backup" : "");
}

std::filesystem::path signatureFilePath(int scanMode, bool backup) {
    return bundle::resourcesPath() / (signatureFileName(scanMode, backup) + ".dat");
}

// With no config folder the result is an empty path, which both choosers below test for; appending
// the name to it would instead give a path relative to the working directory.
std::filesystem::path userSignatureFilePath(int scanMode, bool backup) {
    const std::filesystem::path folder = userfolders::configFolder();
    return folder.empty() ? folder : folder / (signatureFileName(scanMode, backup) + ".dat");
}

std::filesystem::path signatureFileToRead(int scanMode, bool backup) {
    const std::filesystem::path user = userSignatureFilePath(scanMode, backup);
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link does not count as the user's copy. The
    // error code keeps a missing file from throwing; its status is simply not a regular file.
    if (!user.empty() && std::filesystem::is_regular_file(std::filesystem::symlink_status(user, ec)))
        return user;
    return signatureFilePath(scanMode, backup);
}

// An existing user copy has to win even when the resources are writable: signatureFileToRead
// prefers it, so changes saved to the shipped file would not be seen.
std::filesystem::path signatureFileToWrite(int scanMode, bool backup) {
    const std::filesystem::path user = userSignatureFilePath(scanMode, backup);
    std::error_code ec;
    if (!user.empty() && std::filesystem::is_regular_file(std::filesystem::symlink_status(user, ec)))
        return user;
    const std::filesystem::path shipped = signatureFilePath(scanMode, backup);
    const std::filesystem::path folder = shipped.parent_path();
    // The rename into place needs the folder writable; the file itself is replaced whole.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return shipped;
    // Without a user path the shipped one is returned although its folder failed the test, and
    // saveSignatureFile is left to report the result.
    return user.empty() ? shipped : user;
}
