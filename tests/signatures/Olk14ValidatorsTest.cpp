/*
 * Runs SigValidator over synthetic 64-byte Olk14 records and checks the size, file name and parent
 * folder it derives from them. Each table row becomes a one-record disk image, and the row's type
 * is set on the Sig before the check. Size and acceptance come back through the Sig and the return
 * value, name and folder through the validator's scan state.
 */
#include <gtest/gtest.h>

#include "TestImage.h"
#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"

namespace {

class Olk14Validators : public ::testing::Test {
protected:
    TestApp app;
    TempDir dir;
};

// Big-endian fields: atFour feeds the size, number feeds the name and folders. The tag must supply
// at least four characters, since exactly four are copied.
std::vector<uint8_t> record(const char* tag, uint32_t atFour, uint32_t number) {
    std::vector<uint8_t> r(64, 0);
    std::copy_n(tag, 4, r.begin());
    storeBE32(r.data() + 4, atFour);
    storeBE32(r.data() + 16, number);
    return r;
}

TEST_F(Olk14Validators, NamesFoldersAndSizes) {
    struct Case {
        uint32_t type;
        uint32_t atFour;
        uint32_t number;
        std::optional<uint64_t> size; // none: refused
        const char* name;
        const char* path; // below ".../Data Records/"
    };
    // Folders split the number by thousands and drop the last three digits: 1234567 gives 1M/234K,
    // and 4711 gives 4K. A Category adds its value at byte 4 to 20, so 100 gives 120, while a
    // Contact with 100 there is refused.
    const Case cases[] = {
        {SigTypeOlk14Message, 0, 4711, 20, "x00_4711", "Messages/0T/0B/0M/4K"},
        {SigTypeOlk14Contact, 0, 999999, 20, "x01_999999", "Contacts/0T/0B/0M/999K"},
        {SigTypeOlk14Folder, 0, 1000000, 20, "x05_1000000", "Folders/0T/0B/1M/0K"},
        {SigTypeOlk14Rule, 0, 1234567, 20, "x07_1234567", "Rules/0T/0B/1M/234K"},
        // Numbers of ten digits get their billions as B.
        {SigTypeOlk14UID, 0, 3000000000u, 20, "x21_3000000000", "UIDs/0T/3B/0M/0K"},
        {SigTypeOlk14Search, 0, 4012345678u, 20, "x17_4012345678", "Saved Searches/0T/4B/12M/345K"},
        {SigTypeOlk14Category, 100, 7, 120, "x18_7", "Categories/0T/0B/0M/0K"},
        {SigTypeOlk14Contact, 100, 7, std::nullopt, "", ""},
        {SigTypeOlk14DBHeader, 0, 1, 20, "x35_1", "Database Headers/0T/0B/0M/0K"},
        {SigTypeOlk14Fold, 0, 1, 20, "x24_1", "Fold/0T/0B/0M/0K"},
        {SigTypeOlk14MailAccount, 0, 1, 20, "x12_1", "Mail Accounts/0T/0B/0M/0K"},
        {SigTypeOlk14MsgSource, 0, 1, 20, "x27_1", "Message Sources/0T/0B/0M/0K"},
        {SigTypeOlk14Pref, 0, 1, 20, "x20_1", "Preferences/0T/0B/0M/0K"},
        {SigTypeOlk14Recent, 0, 1, 20, "x19_1", "Recent Addresses/0T/0B/0M/0K"},
        {SigTypeOlk14Schedule, 0, 1, 20, "x06_1", "Schedules/0T/0B/0M/0K"},
        {SigTypeOlk14Signature, 0, 1, 20, "x33_1", "Signatures/0T/0B/0M/0K"},
    };
    for (const Case& c : cases) {
        TestImage image(64, 0, false);
        // The tag is the same for every row, so only the type set on the Sig tells the kinds
        // apart.
        image.place(3, record("Xxxx", c.atFour, c.number));
        auto media = image.open(dir / "record.img");
        SigValidator v(wholeImage(media.get()));
        Sig sig;
        sig.setTypeOfFile(c.type);
        const bool accepted = v.runCheckForSig(sig, 0, nullptr, 3);
        // Stops at the first mismatch, so the size is dereferenced below only for an accepted
        // record.
        ASSERT_EQ(accepted, c.size.has_value()) << c.name;
        if (!c.size)
            continue;
        EXPECT_EQ(sig.foundSize(), *c.size) << c.name;
        EXPECT_FALSE(sig.skipFileSize());
        EXPECT_EQ(v.scanState().foundName, c.name);
        EXPECT_EQ(v.scanState().foundParentPath,
                  std::string("Office 2011 Identities/Main Identity/Data Records/") + c.path);
    }
}

} // namespace
