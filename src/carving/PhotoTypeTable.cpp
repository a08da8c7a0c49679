/*
 * Holds one constant row per carvable media type and hands the rows out as a read-only view. A row
 * ties the signature that chooses a type to where its results go: a selection flag and a folder
 * slot, both stored as pointers to members, so the table names the fields but needs a Volume's own
 * objects to read or set them. Row order is part of the data, because checkers are asked in that
 * order. Nothing here changes at run time, so one table can serve any number of passes.
 */
#include "carving/PhotoTypeTable.h"

namespace {

using F = FileSelectionFlags;
using D = CarvedTypeFolders;
using S = CarvingState;

// Rows are filled by position, so the two closing booleans, hasPreview then isoBaseMedia, would
// swap without a compile error. The map key must stay unique, since folders are found by it: both
// "raw" rows file as ".raw", but their keys are "raw" and "lei", and their software prefixes tell
// them apart. Key, choosing extension and filed extension may differ: "tif" chooses the row whose
// key is "tiff" and whose files end in ".tiff". A RAW flag and a preview are independent: "kdc"
// has a flag without a preview, "raf" a preview without a flag. New rows belong at their header
// byte's place, before the ISO rows.
constexpr PhotoType kTable[] = {
    {"mpg", "", &F::mpgFileSelectionFlag, &D::dirMpg, u"MPG Files", u".mpg", "mpg", nullptr, false, false},
    {"mrw", "", &F::mrwFileSelectionFlag, &D::dirMrw, u"MRW Files", u".mrw", "mrw", nullptr, false, false},
    {"amr", "", &F::amrFileSelectionFlag, &D::dirAmr, u"AMR Files", u".amr", "amr", nullptr, false, false},
    {"ra", "", &F::raFileSelectionFlag, &D::dirRa, u"RA Files", u".ra", "ra", nullptr, false, false},
    {"rm", "", &F::rmFileSelectionFlag, &D::dirRm, u"RM Files", u".rm", "rm", nullptr, false, false},
    {"psd", "", &F::psdFileSelectionFlag, &D::dirPsd, u"PSD Files", u".psd", "psd", nullptr, false, false},
    {"bmp", "", &F::bmpFileSelectionFlag, &D::dirBmp, u"BMP Files", u".bmp", "bmp", nullptr, false, false},
    {"raf", "", &F::rafFileSelectionFlag, &D::dirRaf, u"RAF Files", u".raf", "raf", nullptr, true, false},
    {"x3f", "", &F::x3fFileSelectionFlag, &D::dirX3f, u"X3F Files", u".x3f", "x3f", nullptr, true, false},
    {"aif", "", &F::aifFileSelectionFlag, &D::dirAif, u"AIFF Files", u".aiff", "aif", nullptr, false, false},
    {"gif", "", &F::gifFileSelectionFlag, &D::dirGif, u"GIF Files", u".gif", "gif", nullptr, false, false},
    {"mp3", "", &F::mp3FileSelectionFlag, &D::dirMp3, u"MP3 Files", u".mp3", "mp3", nullptr, false, false},
    {"arw", "", &F::arwFileSelectionFlag, &D::dirArw, u"ARW Files", u".arw", "arw", &S::arwSelected, true, false},
    {"sr2", "", &F::sr2FileSelectionFlag, &D::dirSr2, u"SR2 Files", u".sr2", "sr2", &S::sr2Selected, true, false},
    {"kdc", "", &F::kdcFileSelectionFlag, &D::dirKdc, u"Kodak KDC Files", u".kdc", "kdc", &S::kdcSelected, false, false},
    {"k25", "", &F::k25FileSelectionFlag, &D::dirK25, u"Kodak K25 Files", u".k25", "k25", &S::k25Selected, false, false},
    {"dcr", "", &F::dcrFileSelectionFlag, &D::dirDcr, u"Kodak DCR Files", u".dcr", "dcr", &S::dcrSelected, false, false},
    {"pef", "", &F::pefFileSelectionFlag, &D::dirPef, u"PEF Files", u".pef", "pef", &S::pefSelected, true, false},
    {"dng", "", &F::dngFileSelectionFlag, &D::dirDng, u"DNG Files", u".dng", "dng", &S::dngSelected, true, false},
    {"cr2", "", &F::cr2FileSelectionFlag, &D::dirCr2, u"CR2 Files", u".cr2", "cr2", &S::cr2Selected, true, false},
    {"nef", "", &F::nefFileSelectionFlag, &D::dirNef, u"NEF Files", u".nef", "nef", &S::nefSelected, true, false},
    {"tif", "", &F::tiffFileSelectionFlag, &D::dirTiff, u"TIFF Files", u".tiff", "tiff", &S::tiffSelected, false, false},
    {"orf", "", &F::orfFileSelectionFlag, &D::dirOrf, u"ORF Files", u".orf", "orf", &S::orfSelected, true, false},
    {"raw", "Panasonic", &F::rawPanasonicFileSelectionFlag, &D::dirRawPanasonic, u"Panasonic Files", u".raw", "raw", &S::rawPanasonicSelected, true, false},
    {"raw", "Leica", &F::leicaFileSelectionFlag, &D::dirLeica, u"Leica Files", u".raw", "lei", &S::leicaSelected, true, false},
    {"3fr", "", &F::threeFrFileSelectionFlag, &D::dirThreeFR, u"Hasselblad Files", u".3fr", "3fr", &S::threeFrSelected, false, false},
    {"crw", "", &F::crwFileSelectionFlag, &D::dirCrw, u"CRW Files", u".crw", "crw", nullptr, true, false},
    {"mid", "", &F::midFileSelectionFlag, &D::dirMid, u"MID Files", u".mid", "mid", nullptr, false, false},
    {"avi", "", &F::aviFileSelectionFlag, &D::dirAvi, u"AVI Files", u".avi", "avi", nullptr, false, false},
    {"wav", "", &F::wavFileSelectionFlag, &D::dirWav, u"WAV Files", u".wav", "wav", nullptr, false, false},
    {"png", "", &F::pngFileSelectionFlag, &D::dirPng, u"PNG Files", u".png", "png", nullptr, false, false},
    {"jpg", "", &F::jpgFileSelectionFlag, &D::dirJpg, u"JPG Files", u".jpg", "jpg", nullptr, false, false},
    {"mov", "", &F::movFileSelectionFlag, &D::dirMov, u"MOV Files", u".mov", "mov", nullptr, false, true},
    {"mp4", "", &F::mp4FileSelectionFlag, &D::dirMp4, u"MP4 Files", u".mp4", "mp4", nullptr, false, true},
    {"m4a", "", &F::m4aFileSelectionFlag, &D::dirM4a, u"M4A Files", u".m4a", "m4a", nullptr, false, true},
    {"m4b", "", &F::m4bFileSelectionFlag, &D::dirM4b, u"M4B Files", u".m4b", "m4b", nullptr, false, true},
    {"m4v", "", &F::m4vFileSelectionFlag, &D::dirM4v, u"M4V Files", u".m4v", "m4v", nullptr, false, true},
    {"3gp", "", &F::threeGpFileSelectionFlag, &D::dirThreeGP, u"3GP Files", u".3gp", "3gp", nullptr, false, true},
    {"3g2", "", &F::threeGTwoFileSelectionFlag, &D::dirThreeGTwo, u"3G2 Files", u".3g2", "3g2", nullptr, false, true},
};

} // namespace

// The view points at static storage, so callers may keep it, and its string views, for the whole
// run.
std::span<const PhotoType> photoTypeTable() {
    return kTable;
}
