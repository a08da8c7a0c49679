/*
 * Translates scan requests between mode numbers, a typed structure and a positional array.
 * forRawSearchMode fills the structure from the modes, toArray lays it out in the order its entry
 * demands, and fromArray reads that order back. The entry is not stored in the array, so the
 * reader must be given the same one the writer used. Positions carry the meaning, so a change to
 * either direction needs the matching change in the other.
 */
#include "common/ScanRequest.h"

#include "common/Keys.h"

namespace {

const char* const kAuto = "auto";

// Null both past the end and when the element holds signatures instead of a Value, so callers need
// a single test.
const Value* valueAt(const ScanRequest::Array& elements, size_t i) {
    return i < elements.size() ? std::get_if<Value>(&elements[i]) : nullptr;
}

int64_t numberAt(const ScanRequest::Array& elements, size_t i) {
    const Value* v = valueAt(elements, i);
    return v ? v->toInt64() : 0;
}

std::optional<int64_t> optionalNumberAt(const ScanRequest::Array& elements, size_t i) {
    // Only a missing element yields nullopt; one that is present but holds signatures reads as 0.
    if (i >= elements.size())
        return std::nullopt;
    return numberAt(elements, i);
}

std::optional<ScanRequest::Signatures> signaturesAt(const ScanRequest::Array& elements, size_t i) {
    if (i >= elements.size())
        return std::nullopt;
    if (const auto* s = std::get_if<ScanRequest::Signatures>(&elements[i]))
        return *s;
    // An element of another kind counts as an empty set, which differs from nullopt, the result
    // for a missing element.
    return ScanRequest::Signatures{};
}

} // namespace

std::optional<ScanRequest::Entry> ScanRequest::entryOfRawSearchMode(int rawSearchMode) {
    switch (rawSearchMode) {
    case 0:
    case 1:
    case 2:
        return Entry::DeletedFiles;
    case 3:
        return Entry::Disk;
    case 4:
    case 5:
        return Entry::Tree;
    default:
        return std::nullopt;
    }
}

int64_t ScanRequest::methodOfScanMode(int scanMode) {
    // Scan modes pair up: 0 and 1 give method 0, 2 and 3 give method 1, and anything else gives
    // -1.
    if (scanMode == 0 || scanMode == 1)
        return 0;
    if (scanMode == 2 || scanMode == 3)
        return 1;
    return -1;
}

std::optional<ScanRequest> ScanRequest::forRawSearchMode(int rawSearchMode, int scanMode, int treeScanMode,
                                                         Signatures signatures,
                                                         std::optional<uint64_t> resumePosition) {
    // Modes outside 0 to 5 end here, so the default branch of the switch below is reached by 4 and
    // 5 alone.
    const std::optional<Entry> entry = entryOfRawSearchMode(rawSearchMode);
    if (!entry)
        return std::nullopt;
    ScanRequest r;
    r.entry = *entry;
    const int64_t method = methodOfScanMode(scanMode);
    switch (rawSearchMode) {
    case 0:
        r.deletedFileFlag = 1;
        break;
    case 1:
    case 2:
        // Modes 1 and 2 differ only in this flag: 1 sets it, 2 clears it, and both carve with
        // signatures.
        r.deletedFileFlag = rawSearchMode == 1 ? 1 : 0;
        r.carveFlag = 1;
        r.signatures = std::move(signatures);
        r.method = method;
        break;
    case 3:
        r.signatures = std::move(signatures);
        r.method = method;
        break;
    default:
        r.treeScanText = treeScanMode == 1 ? keys::kAdvancedScan : keys::kNormalScan;
        if (rawSearchMode == 4) {
            r.carveFlag = 1;
            r.signatures = std::move(signatures);
        }
        break;
    }
    // Modes 0 and 5 drop a resume position even when the caller passes one.
    if (rawSearchMode >= 1 && rawSearchMode <= 4)
        r.resumePosition = resumePosition;
    return r;
}

ScanRequest::Array ScanRequest::toArray() const {
    Array a;
    switch (entry) {
    case Entry::DeletedFiles:
        a.emplace_back(Value(deletedFileFlag));
        a.emplace_back(Value(carveFlag));
        if (signatures || method) {
            // The method belongs at index 3, so a request with a method but no signatures still
            // writes an empty set to hold index 2.
            a.emplace_back(signatures.value_or(Signatures{}));
            if (method)
                a.emplace_back(Value(*method));
        }
        break;
    case Entry::Disk:
        a.emplace_back(signatures.value_or(Signatures{}));
        // Both disk elements are written unconditionally; a missing method becomes -1, the value
        // methodOfScanMode gives for an unknown mode.
        a.emplace_back(Value(method.value_or(-1)));
        break;
    case Entry::Tree:
        a.emplace_back(Value(treeScanText));
        a.emplace_back(Value(carveFlag));
        if (signatures)
            a.emplace_back(*signatures);
        break;
    }
    // The resume pair goes last, where fromArray looks for it. Raw search mode 3 with scan mode 2
    // and position 4096 gives signatures, 1, 4096, "auto".
    if (resumePosition) {
        a.emplace_back(Value(*resumePosition));
        a.emplace_back(Value(kAuto));
    }
    return a;
}

ScanRequest ScanRequest::fromArray(Entry entry, const Array& elements) {
    ScanRequest r;
    r.entry = entry;
    switch (entry) {
    case Entry::DeletedFiles:
        r.deletedFileFlag = numberAt(elements, 0);
        r.carveFlag = numberAt(elements, 1);
        r.signatures = signaturesAt(elements, 2);
        r.method = optionalNumberAt(elements, 3);
        break;
    case Entry::Disk:
        r.signatures = signaturesAt(elements, 0);
        r.method = optionalNumberAt(elements, 1);
        break;
    case Entry::Tree:
        if (const Value* text = valueAt(elements, 0))
            r.treeScanText = text->stringRef();
        r.carveFlag = numberAt(elements, 1);
        r.signatures = signaturesAt(elements, 2);
        break;
    }
    // Only a text object "auto" marks a resume: a number 0 in the last place does not.
    const Value* last = elements.empty() ? nullptr : valueAt(elements, elements.size() - 1);
    if (last && last->isString() && last->stringRef() == kAuto) {
        // The position stands just before the marker. If it is missing or not a number, the
        // request still counts as a resume, from position 0.
        const Value* position = elements.size() >= 2 ? valueAt(elements, elements.size() - 2) : nullptr;
        r.resumePosition = position && position->isNumber() ? position->toUInt64() : 0;
    }
    return r;
}

bool ScanRequest::operator==(const ScanRequest& o) const {
    // Optionals compare by presence as well as value, so absent signatures differ from an empty
    // set and an absent method differs from 0.
    return entry == o.entry && deletedFileFlag == o.deletedFileFlag && carveFlag == o.carveFlag &&
           signatures == o.signatures && method == o.method && treeScanText == o.treeScanText &&
           resumePosition == o.resumePosition;
}
