#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Type codes of a signature (Sig::typeOfFile): each selects the validator that confirms a
// header match and finds the file's length. Codes without a validator accept the match alone.
enum SigType : uint32_t {
    SigTypeCustom = 0,
    SigTypeFileCheck = 1,
    SigTypeBMP = 2,
    SigTypeJPEG = 3,
    SigTypeGIF = 4,
    SigTypeTIFF = 5,
    SigTypePNG = 6,
    SigTypeCR2 = 8,
    SigTypeNEF = 9,
    SigTypeSonyRAW = 10,
    SigTypeMRW = 11,
    SigTypeORF = 12,
    SigTypeWAV = 13,
    SigTypeMIDI = 14,
    SigTypeMOV = 15,
    SigTypeMP3 = 16,
    SigTypeMP4 = 17,
    SigTypeAVI = 18,
    SigTypeMPG = 19,
    SigTypeICNS = 20,
    SigTypeZIP = 21,
    SigTypeRAR = 23,
    SigTypePDF = 24,
    SigTypeRTF = 25,
    SigType3GPP = 26,
    SigType3GPP2 = 27,
    SigTypeAIFF = 28,
    SigTypeMSOffice = 30,
    SigTypeMTS = 31,
    SigTypeOlk14Category = 32,
    SigTypeOlk14Contact = 33,
    SigTypeOlk14DBHeader = 34,
    SigTypeOlk14Fold = 35,
    SigTypeOlk14Folder = 36,
    SigTypeOlk14MailAccount = 37,
    SigTypeOlk14MsgSource = 38,
    SigTypeOlk14Message = 39,
    SigTypeOlk14Pref = 40,
    SigTypeOlk14Recent = 41,
    SigTypeOlk14Rule = 42,
    SigTypeOlk14Search = 43,
    SigTypeOlk14Schedule = 44,
    SigTypeOlk14Signature = 45,
    SigTypeOlk14UID = 46,
    SigTypeInDesign = 47,
};

// Kinds of signature-tree node (SigNode::fileTypeSigNode).
enum SigNodeKind : uint16_t {
    SigNodeCategory = 1,
    SigNodeFileType = 2,
};

// True for the codes that have a validator of their own (2 to 47 but 7, 22 and 29).
bool sigTypeHasValidator(uint32_t code);
// "SigTypeJPEG" for 3; empty for a code without a name.
std::string_view sigTypeName(uint32_t code);
// The code of a name as sigTypeName gives it.
std::optional<uint32_t> sigTypeFromName(std::string_view name);
