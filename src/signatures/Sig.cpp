/*
 * Copies and compares signatures, and converts the header between bytes and one packed number.
 * mutableCopy and operator== each list the stored fields by hand, so a new one needs adding to
 * both.
 */
#include "signatures/Sig.h"

namespace {
constexpr uint64_t kMB = 1048576;
}

std::shared_ptr<Sig> Sig::mutableCopy() const {
    auto c = std::make_shared<Sig>();
    c->preInstalled_ = preInstalled_;
    c->skipFileSize_ = skipFileSize_;
    c->categoryID_ = categoryID_;
    c->setCategory(category_);
    c->typeOfFile_ = typeOfFile_;
    c->setSoftware(software_);
    c->setExtension(extension_);
    c->offset_ = offset_;
    c->headerLength_ = headerLength_;
    c->header_ = header_;
    c->defaultSize_ = defaultSize_;
    c->userSize_ = userSize_;
    c->foundSize_ = foundSize_;
    c->skipSize_ = skipSize_;
    return c;
}

// The entry is a snapshot: later changes to s don't reach it.
void Sig::addToExtraExts(const Sig& s) {
    if (!extraExts_)
        extraExts_ = std::make_unique<std::vector<std::shared_ptr<Sig>>>();
    extraExts_->push_back(s.mutableCopy());
}

bool Sig::operator==(const Sig& o) const {
    return preInstalled_ == o.preInstalled_ && skipFileSize_ == o.skipFileSize_ &&
           categoryID_ == o.categoryID_ && category_ == o.category_ && typeOfFile_ == o.typeOfFile_ &&
           software_ == o.software_ && extension_ == o.extension_ && offset_ == o.offset_ &&
           headerLength_ == o.headerLength_ && header_ == o.header_ && defaultSize_ == o.defaultSize_ &&
           userSize_ == o.userSize_ && foundSize_ == o.foundSize_ && skipSize_ == o.skipSize_;
}

uint64_t Sig::sizeBudget() const {
    // A product past 64 bits is held at UINT64_MAX instead of wrapping to a small budget.
    if (userSize_ != 0)
        return userSize_ > UINT64_MAX / kMB ? UINT64_MAX : userSize_ * kMB;
    return static_cast<uint64_t>(defaultSize_) * kMB;
}

std::vector<uint8_t> Sig::headerBytes() const {
    // Eight bytes are all header_ holds, and a longer length would shift by more than its width.
    const unsigned n = headerLength_ > 8 ? 8 : headerLength_;
    std::vector<uint8_t> out(n);
    for (unsigned i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(header_ >> (8 * (n - 1 - i)));
    return out;
}

bool Sig::setHeaderBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > 8)
        return false;
    // Leading zeros vanish in the number: 00 01 and 01 both give 1, and only headerLength_ tells
    // them apart. For FF D8, v goes from 0xFF to 0xFFD8.
    uint64_t v = 0;
    for (uint8_t b : bytes)
        v = v << 8 | b;
    header_ = v;
    headerLength_ = static_cast<uint8_t>(bytes.size());
    return true;
}
