#include <array>

#include "signatures/Sig.h"
#include "signatures/SigTypes.h"
#include "signatures/validators/SigValidator.h"

namespace {

using Validator = bool (SigValidator::*)(uint64_t, Sig&);

// One row per type code that has a validator built; the others accept on the header.
constexpr std::array<std::pair<uint32_t, Validator>, 6> kValidators{{
    {SigTypeBMP, &SigValidator::checkBMPFileAtBlock},
    {SigTypeJPEG, &SigValidator::checkJPGFileAtBlock},
    {SigTypeGIF, &SigValidator::checkGIFFileAtBlock},
    {SigTypePNG, &SigValidator::checkPNGFileAtBlock},
    {SigTypeMRW, &SigValidator::checkMRWFileAtBlock},
    {SigTypeICNS, &SigValidator::checkICNS_FileAtBlock},
}};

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
    // The InDesign validator names a book "indb" for one hit; the signature itself is "indd".
    if (sig.extension() == "indb")
        sig.setExtension("indd");
    const uint32_t code = sig.typeOfFile();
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
    if (const Validator v = validatorFor(code))
        return (this->*v)(block, sig);
    return true;
}
