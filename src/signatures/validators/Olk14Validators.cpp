/*
 * Recognises one kind of Office 2011 record by its type code, rebuilds the name and folder it was
 * stored under and accepts it with a size. The check methods at the end only pass their own code
 * to checkOlk14Record, which does the work for all of them with the kKinds table. The name and
 * folder are derived from a number in the record and leave through the scan state, while the size
 * goes to the Sig.
 */
#include <array>
#include <string>

#include "signatures/Sig.h"
#include "signatures/SigTypes.h"
#include "signatures/validators/SigValidator.h"

// Office 2011 data records: each kind's records get back their file name and the folder of
// the identity's record tree they lived in, which groups records by thousands and millions.

namespace {

struct RecordKind {
    uint32_t code;
    const char* namePrefix;
    const char* folder;
};

constexpr std::array<RecordKind, 15> kKinds{{
    {SigTypeOlk14Category, "x18_", "Categories"},
    {SigTypeOlk14Contact, "x01_", "Contacts"},
    {SigTypeOlk14DBHeader, "x35_", "Database Headers"},
    {SigTypeOlk14Fold, "x24_", "Fold"},
    {SigTypeOlk14Folder, "x05_", "Folders"},
    {SigTypeOlk14MailAccount, "x12_", "Mail Accounts"},
    {SigTypeOlk14MsgSource, "x27_", "Message Sources"},
    {SigTypeOlk14Message, "x00_", "Messages"},
    {SigTypeOlk14Pref, "x20_", "Preferences"},
    {SigTypeOlk14Recent, "x19_", "Recent Addresses"},
    {SigTypeOlk14Rule, "x07_", "Rules"},
    {SigTypeOlk14Search, "x17_", "Saved Searches"},
    {SigTypeOlk14Schedule, "x06_", "Schedules"},
    {SigTypeOlk14Signature, "x33_", "Signatures"},
    {SigTypeOlk14UID, "x21_", "UIDs"},
}};

// Size in bytes of a record without the extra data a category may carry; the last field read, four
// bytes at offset 16, ends exactly here.
constexpr uint64_t kRecordSize = 20;

} // namespace

bool SigValidator::checkOlk14Record(uint64_t block, Sig& sig, uint32_t code) {
    const RecordKind* kind = nullptr;
    for (const RecordKind& k : kKinds)
        if (k.code == code)
            kind = &k;
    // A code with no row in the table is refused before the scan state is touched.
    if (!kind)
        return false;
    BlockBytes bytes(*this, block, 1);
    const uint32_t extra = bytes.be32(4);
    // Bytes 4 to 7 must be zero in every kind but the category, where they count the bytes after
    // the fixed 20.
    if (code != SigTypeOlk14Category && extra != 0)
        return false;
    // The number is 32 bits wide, so it stays below 4,294,967,296: B is 4 at most and the
    // trillions level T is always 0.
    const uint64_t N = bytes.be32(16);
    // The levels are N's groups of three digits: billions (B), millions (M) and thousands (K).
    const uint64_t T = 0;
    // For N = 1234567890, B is 1, M is 1234 % 1000 = 234 and K is 1234567 % 1000 = 567, so a
    // message becomes x00_1234567890 in Messages/0T/1B/234M/567K.
    const uint64_t B = N / 1000000000;
    const uint64_t M = N < 1000000000 ? N / 1000000 : (N / 1000000) % 1000;
    const uint64_t K = (N / 1000) % 1000;
    ValidatorScanState& scan = scanState();
    // The number is not padded: message 42 is x00_42, in 0T/0B/0M/0K.
    scan.foundName = kind->namePrefix + std::to_string(N);
    scan.foundParentPath = std::string("Office 2011 Identities/Main Identity/Data Records/") + kind->folder +
                           "/" + std::to_string(T) + "T/" + std::to_string(B) + "B/" + std::to_string(M) +
                           "M/" + std::to_string(K) + "K";
    // The sum is made in 64 bits, so even the largest extra cannot wrap it; a category with extra
    // = 100 gets 120 bytes.
    acceptWithoutSkip(sig, code == SigTypeOlk14Category ? kRecordSize + extra : kRecordSize);
    return true;
}

bool SigValidator::checkOlk14CategoryFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14Category);
}
bool SigValidator::checkOlk14ContactFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14Contact);
}
bool SigValidator::checkOlk14DBHeaderFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14DBHeader);
}
bool SigValidator::checkOlk14FoldFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14Fold);
}
bool SigValidator::checkOlk14FolderFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14Folder);
}
bool SigValidator::checkOlk14MailAccountFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14MailAccount);
}
bool SigValidator::checkOlk14MsgSourceFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14MsgSource);
}
bool SigValidator::checkOlk14MessageFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14Message);
}
bool SigValidator::checkOlk14PrefFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14Pref);
}
bool SigValidator::checkOlk14RecentFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14Recent);
}
bool SigValidator::checkOlk14RuleFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14Rule);
}
bool SigValidator::checkOlk14SearchFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14Search);
}
bool SigValidator::checkOlk14ScheduleFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14Schedule);
}
bool SigValidator::checkOlk14SignatureFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14Signature);
}
bool SigValidator::checkOlk14UIDFileAtBlock(uint64_t block, Sig& sig) {
    return checkOlk14Record(block, sig, SigTypeOlk14UID);
}
