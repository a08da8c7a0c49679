#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// The shared corpus of real images and samples, read beside the project. Images are
// decompressed once into the build folder and reused.
namespace corpus {

std::filesystem::path root();
bool available();
// "<build>/corpus/fs/<name>.img", decompressed on first use; empty when the corpus lacks it.
std::filesystem::path fsImage(const std::string& name);
nlohmann::json fsManifest(const std::string& name);
// A file of carve/samples/ (path relative to that folder); empty when absent.
std::filesystem::path carveSample(const std::string& relative);
nlohmann::json carveManifest();

}  // namespace corpus

// Skips the test with a clear message when the corpus image is not there.
#define VEMLO_CORPUS_IMAGE(var, name)                                                                  \
    const std::filesystem::path var = corpus::fsImage(name);                                           \
    if (var.empty())                                                                                   \
    GTEST_SKIP() << "corpus image " << (name) << " not found under " << corpus::root()                 \
                 << " (the shared corpus is absent)"
