#pragma once
// Whole-file writing and the interface's fonts and images.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app_records.h"
#include "nanovg.h"

// Writes a whole file atomically: a file without a name (O_TMPFILE) in the same folder, flushed, named and
// renamed over the old one, so a failed write, a killed process or one that leaves without waiting for the
// save never leaves a half file. Where the folder takes no unnamed file (FAT, exFAT, some FUSE file
// systems) a named temporary file stands in, which RemoveUnfinishedSaves removes when the program leaves
// before the save is done. The new file keeps the old one's mode (and its
// owner and group where this process may set them). A symbolic link is followed: its target is
// replaced in the target's folder and the link stays. Where no file can be made in the folder but the
// old file may be written, it is rewritten in place and flushed instead. False with a trace on failure;
// `reason`, when given, then says why in a few words for the screen ("the folder does not exist"), else
// it is emptied.
bool SaveFileContents(const std::string& path, const void* data, size_t size, std::string* reason = nullptr);

// At leaving: removes the named temporary files of the saves still under way (see SaveFileContents),
// and no save makes one after this (such a save fails: "the program is ending"). It may wait on their
// disks: never on the thread that draws frames.
void RemoveUnfinishedSaves();

// Reads a whole regular file of at most maxBytes bytes. The outcome says why it was not read; `error`
// then holds a readable reason. The file is opened without blocking, so a FIFO or a device in its place
// is refused (NotRegular) rather than waited on; a folder is Unreadable.
enum class FileReadResult { Ok, Missing, Unreadable, TooLarge, NotRegular };
FileReadResult ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& data,
                             std::string& error);

// Decodes an image file (RGBA) into a nanovg image; its id, 0 on failure.
int32_t LoadNvgImage(NVGcontext* nvg, const char* path, int32_t imageFlags);

// Creates a nanovg font from a file, keeping the file's bytes in assets.fontData; -1 when the file is
// missing (traced) or refused.
int32_t LoadNvgFont(NVGcontext* nvg, const char* name, const char* path, AssetSet& assets);

// Loads the four images and the fonts ("icons" and its fallback, "sans", "sans-bold", "custom1"). A
// failed asset is traced and the next one is still loaded; true when all loaded. False without a context.
bool LoadAssets(NVGcontext* nvg, AssetSet& assets);

// Deletes the 12 image entries; fonts go with the context. Nothing without a context.
void FreeAssets(NVGcontext* nvg, AssetSet& assets);
