#include <array>
#include <string>
#include <string_view>

#include "signatures/Sig.h"
#include "signatures/SigTypes.h"
#include "signatures/validators/SigValidator.h"

namespace {

using Validator = bool (SigValidator::*)(uint64_t, Sig&);

// One row per type code that has a validator; every other code accepts on the header.
constexpr std::array<std::pair<uint32_t, Validator>, 43> kValidators{{
    {SigTypeBMP, &SigValidator::checkBMPFileAtBlock},
    {SigTypeJPEG, &SigValidator::checkJPGFileAtBlock},
    {SigTypeGIF, &SigValidator::checkGIFFileAtBlock},
    {SigTypeTIFF, &SigValidator::checkTIFF_FileAtBlock},
    {SigTypePNG, &SigValidator::checkPNGFileAtBlock},
    {SigTypeCR2, &SigValidator::checkCR2FileAtBlock},
    {SigTypeNEF, &SigValidator::checkNEF_FileAtBlock},
    {SigTypeSonyRAW, &SigValidator::checkSONY_RAWFileAtBlock},
    {SigTypeMRW, &SigValidator::checkMRWFileAtBlock},
    {SigTypeORF, &SigValidator::checkORF_FileAtBlock},
    {SigTypeWAV, &SigValidator::checkWAVFileAtBlock},
    {SigTypeMIDI, &SigValidator::checkMIDIFileAtBlock},
    {SigTypeMOV, &SigValidator::checkMOVFileAtBlock},
    {SigTypeMP3, &SigValidator::checkMP3FileAtBlock},
    {SigTypeMP4, &SigValidator::checkMP4FileAtBlock},
    {SigTypeAVI, &SigValidator::checkAVIFileAtBlock},
    {SigTypeMPG, &SigValidator::checkMPGFileAtBlock},
    {SigTypeICNS, &SigValidator::checkICNS_FileAtBlock},
    {SigTypeZIP, &SigValidator::checkZIP_FileAtBlock},
    {SigTypeRAR, &SigValidator::checkRAR_FileAtBlock},
    {SigTypePDF, &SigValidator::checkPDF_FileAtBlock},
    {SigTypeRTF, &SigValidator::checkRTF_FileAtBlock},
    {SigType3GPP, &SigValidator::check3GPP_FileAtBlock},
    {SigType3GPP2, &SigValidator::check3GPP2_FileAtBlock},
    {SigTypeAIFF, &SigValidator::checkAIFF_FileAtBlock},
    {SigTypeMSOffice, &SigValidator::checkMSOFileAtBlock},
    {SigTypeMTS, &SigValidator::checkMTSFileAtBlock},
    {SigTypeOlk14Category, &SigValidator::checkOlk14CategoryFileAtBlock},
    {SigTypeOlk14Contact, &SigValidator::checkOlk14ContactFileAtBlock},
    {SigTypeOlk14DBHeader, &SigValidator::checkOlk14DBHeaderFileAtBlock},
    {SigTypeOlk14Fold, &SigValidator::checkOlk14FoldFileAtBlock},
    {SigTypeOlk14Folder, &SigValidator::checkOlk14FolderFileAtBlock},
    {SigTypeOlk14MailAccount, &SigValidator::checkOlk14MailAccountFileAtBlock},
    {SigTypeOlk14MsgSource, &SigValidator::checkOlk14MsgSourceFileAtBlock},
    {SigTypeOlk14Message, &SigValidator::checkOlk14MessageFileAtBlock},
    {SigTypeOlk14Pref, &SigValidator::checkOlk14PrefFileAtBlock},
    {SigTypeOlk14Recent, &SigValidator::checkOlk14RecentFileAtBlock},
    {SigTypeOlk14Rule, &SigValidator::checkOlk14RuleFileAtBlock},
    {SigTypeOlk14Search, &SigValidator::checkOlk14SearchFileAtBlock},
    {SigTypeOlk14Schedule, &SigValidator::checkOlk14ScheduleFileAtBlock},
    {SigTypeOlk14Signature, &SigValidator::checkOlk14SignatureFileAtBlock},
    {SigTypeOlk14UID, &SigValidator::checkOlk14UIDFileAtBlock},
    {SigTypeInDesign, &SigValidator::checkInddAndOtherSuchFileAtBlock},
}};

// The photo-and-file search's rows name a file type by extension and leave its confirmation to
// a checker. Plain carving has no checkers: such a row is confirmed by the validator of its
// type, or it would be filed on its header alone, with no size (every pack of one MPEG stream
// a file of its own, each running to the disk's end). Extensions with no validator keep that.
// The ISO media rows carry their brand in the header, so they take the atom walk that keeps
// their extension. A Sony row shares the TIFF header with every camera: it takes a file only
// where the maker is Sony.
constexpr std::array<std::pair<std::string_view, uint32_t>, 30> kFileCheckValidators{{
    {"jpg", SigTypeJPEG},  {"png", SigTypePNG},   {"gif", SigTypeGIF},   {"bmp", SigTypeBMP},
    {"tif", SigTypeTIFF},  {"dng", SigTypeTIFF},  {"pef", SigTypeTIFF},  {"3fr", SigTypeTIFF},
    {"kdc", SigTypeTIFF},  {"k25", SigTypeTIFF},  {"dcr", SigTypeTIFF},  {"cr2", SigTypeCR2},
    {"nef", SigTypeNEF},   {"orf", SigTypeORF},   {"mrw", SigTypeMRW},   {"mp3", SigTypeMP3},
    {"wav", SigTypeWAV},   {"aif", SigTypeAIFF},  {"mid", SigTypeMIDI},  {"mov", SigTypeMOV},
    {"mp4", SigType3GPP},  {"m4a", SigType3GPP},  {"m4b", SigType3GPP},  {"m4v", SigType3GPP},
    {"3gp", SigType3GPP},  {"3g2", SigType3GPP2}, {"mpg", SigTypeMPG},   {"avi", SigTypeAVI},
    {"arw", SigTypeSonyRAW}, {"sr2", SigTypeSonyRAW},
}};

// Rows of the photo-and-file search whose type has a validator but no code of its own.
constexpr std::array<std::pair<std::string_view, Validator>, 2> kExtensionValidators{{
    {"psd", &SigValidator::checkPSDFileAtBlock},
    {"raw", &SigValidator::checkPanasonicRAWFileAtBlock},
}};

Validator extensionValidatorOf(const Sig& sig) {
    if (sig.typeOfFile() != SigTypeFileCheck)
        return nullptr;
    for (const auto& [extension, v] : kExtensionValidators)
        if (extension == sig.extension())
            return v;
    return nullptr;
}

uint32_t validatorCodeOf(const Sig& sig) {
    const uint32_t code = sig.typeOfFile();
    if (code != SigTypeFileCheck)
        return code;
    for (const auto& [extension, c] : kFileCheckValidators)
        if (extension == sig.extension())
            return c;
    return code;
}

Validator validatorFor(uint32_t code) {
    if (!sigTypeHasValidator(code))
        return nullptr;
    for (const auto& [c, v] : kValidators)
        if (c == code)
            return v;
    return nullptr;
}

} // namespace

bool SigValidator::runCheckForSig(Sig& sig, uint16_t wHeaderForMP3, bool* bMP3SkippedOnce, uint64_t block) {
    estimated_ = false;
    pointed_ = false;
    named_.clear();
    claimed_ = false;
    confirmed_ = 0;
    vouched_ = UINT64_MAX;
    // The InDesign validator names a book "indb" for one hit; the signature itself is "indd".
    if (sig.extension() == "indb")
        sig.setExtension("indd");
    const uint32_t code = validatorCodeOf(sig);
    if (code == SigTypeMP3) {
        const bool frameSync = wHeaderForMP3 >= 0xFFE0;
        if (!frameSync && wHeaderForMP3 != 0x5249 && wHeaderForMP3 != 0x4944)
            return false;
        const Validator mp3 = validatorFor(code);
        const bool accepted = mp3 ? (this->*mp3)(block, sig) : true;
        if (bMP3SkippedOnce)
            *bMP3SkippedOnce = true;
        return accepted;
    }
    if (const Validator v = extensionValidatorOf(sig))
        return (this->*v)(block, sig);
    if (const Validator v = validatorFor(code)) {
        if (code == sig.typeOfFile())
            return (this->*v)(block, sig);
        // A row named by its extension keeps it, whatever the validator would call the hit.
        const std::string extension = sig.extension();
        const bool accepted = (this->*v)(block, sig);
        sig.setExtension(extension);
        return accepted;
    }
    return true;
}
