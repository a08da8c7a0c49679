#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

#include <array>
#include <filesystem>

// The interface's own pictures, drawn from SVG files in the bundle's resources
// ("Contents/Resources/images/<name>.svg"), and the icons of files, folders and disks.
namespace images {

// Every picture the interface loads by name.
const QStringList& namedImages();

// The folder the pictures are read from (the bundle's by default; tests point elsewhere).
std::filesystem::path imageFolder();
void setImageFolder(const std::filesystem::path& folder);
bool exists(const QString& name);
// The picture at its own size (the SVG's), for the given device pixel ratio; null when missing.
QImage named(const QString& name, qreal devicePixelRatio = 1.0);
// The picture as an icon that renders sharply at any size; null when missing.
QIcon icon(const QString& name);

// Generic icons: the desktop theme's when it has one, else the program's own.
enum class Generic { Folder, Document, RemovableMedia, HardDisk, RichTextPackage };
QIcon generic(Generic which);
// The icon of a file type named by its extension ("jpg", "README"), the generic document
// icon when the theme knows none; cached by extension.
QIcon forExtension(const QString& extension);
// The icon of a mounted folder; null when it cannot be had.
QIcon forMountedPath(const QString& path);

// The 1 x 18 gradient painted, faintly, over the result outline's row under the pointer.
const QImage& highlightImage();

} // namespace images

// The pictures every cell shares, loaded once at start-up and kept for the whole run.
extern std::array<QImage, 10> gRatingImages;   // "0_5", "1_", ... "5_"
extern std::array<QImage, 3> gValidityImages;  // "green", "grey", "red"
extern QImage gDeletedOverlayImage;            // "DeleteOverlay_6"
void loadSharedImages();
