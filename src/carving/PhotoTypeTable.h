#pragma once

#include <span>
#include <string_view>

#include "core/Volume.h"
#include "signatures/checkers/CarvingState.h"

// The media types photo-and-file carving sizes with a checker, in the order their checkers
// are asked (ascending first header byte, the ISO base media types last), with the signature
// extension that chooses each, its selection flag, its result folder and the RAW flag the
// checkers read. "raw" chooses by the signature's software as well.
struct PhotoType {
    std::string_view chosenBy;
    std::string_view softwarePrefix; // non-empty: the Sig's software must begin with it
    uint8_t FileSelectionFlags::*selectionFlag;
    NewDir* CarvedTypeFolders::*folder;
    std::u16string_view folderName;
    std::u16string_view extensionWithDot;
    std::string_view mapKey; // the checker's parentKey
    bool CarvingState::*rawFlag = nullptr;
    bool hasPreview = false; // its files carry a preview JPEG worth filing
    bool isoBaseMedia = false;
};

std::span<const PhotoType> photoTypeTable();

// The folder of the preview JPEGs found inside RAW photos; it comes after the CRW row.
inline constexpr std::u16string_view kRawJpgFolderName = u"RAW Jpg Files";
