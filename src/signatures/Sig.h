#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class KeyedArchiver;
class KeyedUnarchiver;

// One file signature: up to eight header bytes at a byte offset inside a file's first
// sector, the type's names, the code of its validator and its sizes. During a scan it also
// carries what the last validator call found for one hit (foundSize, skipSize, skipFileSize).
class Sig {
public:
    Sig() = default;
    // Copies carry the stored fields only: use mutableCopy(), which drops extraExts.
    Sig(const Sig&) = delete;
    Sig& operator=(const Sig&) = delete;

    // A new Sig with the fourteen stored fields of this one and no extraExts.
    std::shared_ptr<Sig> mutableCopy() const;
    // Appends a copy of s to extraExts, creating the list on first use.
    void addToExtraExts(const Sig& s);
    // Other signatures with this one's offset, length and header, in grouping order; null
    // until the first is added. Never archived.
    const std::vector<std::shared_ptr<Sig>>* extraExts() const { return extraExts_.get(); }

    // The keyed-archive form: the fourteen stored fields under their keys. Decoding goes
    // through the setters (values wider than a field are cut to it) and refuses a signature
    // that is not well formed (see sigIsWellFormed).
    static constexpr std::string_view kArchiveClassName = "Sig";
    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::shared_ptr<Sig> initWithCoder(KeyedUnarchiver& coder);

    // Equal in the fourteen stored fields (extraExts is not compared).
    bool operator==(const Sig& o) const;

    bool preInstalled() const { return preInstalled_; }
    void setPreInstalled(bool b) { preInstalled_ = b; }
    uint8_t categoryID() const { return categoryID_; }
    void setCategoryID(uint8_t v) { categoryID_ = v; }
    const std::string& category() const { return category_; }
    void setCategory(const std::string& s) { category_ = s; }
    uint32_t typeOfFile() const { return typeOfFile_; }
    void setTypeOfFile(uint32_t v) { typeOfFile_ = v; }
    const std::string& software() const { return software_; }
    void setSoftware(const std::string& s) { software_ = s; }
    const std::string& extension() const { return extension_; }
    void setExtension(const std::string& s) { extension_ = s; }
    uint16_t offset() const { return offset_; }
    void setOffset(uint16_t v) { offset_ = v; }
    uint8_t headerLength() const { return headerLength_; }
    void setHeaderLength(uint8_t v) { headerLength_ = v; }
    // The header bytes as one big-endian number in the headerLength low-order bytes.
    uint64_t header() const { return header_; }
    void setHeader(uint64_t v) { header_ = v; }
    uint32_t defaultSize() const { return defaultSize_; }
    void setDefaultSize(uint32_t v) { defaultSize_ = v; }
    uint64_t userSize() const { return userSize_; }
    void setUserSize(uint64_t v) { userSize_ = v; }
    uint64_t foundSize() const { return foundSize_; }
    void setFoundSize(uint64_t v) { foundSize_ = v; }
    uint64_t skipSize() const { return skipSize_; }
    void setSkipSize(uint64_t v) { skipSize_ = v; }
    bool skipFileSize() const { return skipFileSize_; }
    void setSkipFileSize(bool b) { skipFileSize_ = b; }

    // Bytes to carve when no size is found: userSize MB when set, else defaultSize MB.
    uint64_t sizeBudget() const;
    // The header as bytes, first byte first (headerLength of them, at most 8).
    std::vector<uint8_t> headerBytes() const;
    // Sets header and headerLength from up to eight bytes; false (nothing changed) otherwise.
    bool setHeaderBytes(const std::vector<uint8_t>& bytes);

private:
    bool preInstalled_ = false;
    uint8_t categoryID_ = 0;
    std::string category_;
    uint32_t typeOfFile_ = 0;
    std::string software_;
    std::string extension_;
    uint16_t offset_ = 0;
    uint8_t headerLength_ = 0;
    uint64_t header_ = 0;
    uint32_t defaultSize_ = 0;
    uint64_t userSize_ = 0;
    uint64_t foundSize_ = 0;
    uint64_t skipSize_ = 0;
    bool skipFileSize_ = false;
    std::unique_ptr<std::vector<std::shared_ptr<Sig>>> extraExts_;
};
