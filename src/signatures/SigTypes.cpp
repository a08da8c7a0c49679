/*
 * Maps signature type codes to their names and back, and tells which codes have a validator. Both
 * lookups scan one constant table, so a pair added there serves both directions; the validator
 * test does not use the table and works on the numbers alone.
 */
#include "signatures/SigTypes.h"

#include <array>
#include <utility>

namespace {

// The size must equal the number of pairs: with a larger one the spare entries would be code 0
// with an empty name, and sigTypeFromName would accept an empty string as code 0. The names are
// literals, so the views handed out stay valid for the whole run.
constexpr std::array<std::pair<uint32_t, std::string_view>, 45> kNames{{
    {SigTypeCustom, "SigTypeCustom"},
    {SigTypeFileCheck, "SigTypeFileCheck"},
    {SigTypeBMP, "SigTypeBMP"},
    {SigTypeJPEG, "SigTypeJPEG"},
    {SigTypeGIF, "SigTypeGIF"},
    {SigTypeTIFF, "SigTypeTIFF"},
    {SigTypePNG, "SigTypePNG"},
    {SigTypeCR2, "SigTypeCR2"},
    {SigTypeNEF, "SigTypeNEF"},
    {SigTypeSonyRAW, "SigTypeSonyRAW"},
    {SigTypeMRW, "SigTypeMRW"},
    {SigTypeORF, "SigTypeORF"},
    {SigTypeWAV, "SigTypeWAV"},
    {SigTypeMIDI, "SigTypeMIDI"},
    {SigTypeMOV, "SigTypeMOV"},
    {SigTypeMP3, "SigTypeMP3"},
    {SigTypeMP4, "SigTypeMP4"},
    {SigTypeAVI, "SigTypeAVI"},
    {SigTypeMPG, "SigTypeMPG"},
    {SigTypeICNS, "SigTypeICNS"},
    {SigTypeZIP, "SigTypeZIP"},
    {SigTypeRAR, "SigTypeRAR"},
    {SigTypePDF, "SigTypePDF"},
    {SigTypeRTF, "SigTypeRTF"},
    {SigType3GPP, "SigType3GPP"},
    {SigType3GPP2, "SigType3GPP2"},
    {SigTypeAIFF, "SigTypeAIFF"},
    {SigTypeMSOffice, "SigTypeMSOffice"},
    {SigTypeMTS, "SigTypeMTS"},
    {SigTypeOlk14Category, "SigTypeOlk14Category"},
    {SigTypeOlk14Contact, "SigTypeOlk14Contact"},
    {SigTypeOlk14DBHeader, "SigTypeOlk14DBHeader"},
    {SigTypeOlk14Fold, "SigTypeOlk14Fold"},
    {SigTypeOlk14Folder, "SigTypeOlk14Folder"},
    {SigTypeOlk14MailAccount, "SigTypeOlk14MailAccount"},
    {SigTypeOlk14MsgSource, "SigTypeOlk14MsgSource"},
    {SigTypeOlk14Message, "SigTypeOlk14Message"},
    {SigTypeOlk14Pref, "SigTypeOlk14Pref"},
    {SigTypeOlk14Recent, "SigTypeOlk14Recent"},
    {SigTypeOlk14Rule, "SigTypeOlk14Rule"},
    {SigTypeOlk14Search, "SigTypeOlk14Search"},
    {SigTypeOlk14Schedule, "SigTypeOlk14Schedule"},
    {SigTypeOlk14Signature, "SigTypeOlk14Signature"},
    {SigTypeOlk14UID, "SigTypeOlk14UID"},
    {SigTypeInDesign, "SigTypeInDesign"},
}};

} // namespace

// The three excluded numbers lie inside the range but have no enumerator. A code added after
// SigTypeInDesign yields false until the upper bound moves.
bool sigTypeHasValidator(uint32_t code) {
    return code >= SigTypeBMP && code <= SigTypeInDesign && code != 7 && code != 22 && code != 29;
}

std::string_view sigTypeName(uint32_t code) {
    for (const auto& [c, name] : kNames)
        if (c == code)
            return name;
    return {};
}

// The match is exact, case included: "SigTypePNG" gives 6, "sigtypepng" gives none.
std::optional<uint32_t> sigTypeFromName(std::string_view name) {
    for (const auto& [c, n] : kNames)
        if (n == name)
            return c;
    return std::nullopt;
}
