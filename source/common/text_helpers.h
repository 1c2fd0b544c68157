// Small text and file helpers shared by the disks, the upload and the file panels.
#pragma once

#include <string>
#include <string_view>

// Reads a (small, usually system) file whole, retrying interrupted reads; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

// The last part of a path: what follows its last '/' ("sdb1" of "/sys/block/sdb/sdb1", "" of "/"); the
// whole text when it has no '/'.
std::string BaseName(std::string_view path);

// The text without leading and trailing spaces, tabs, carriage returns and newlines.
std::string Trim(std::string_view text);

// The user's home folder from $HOME, else the password database, without trailing slashes; empty when
// there is none or it is "/".
std::string HomeFolder();

// Percent-encodes every byte except ASCII letters, digits and the bytes of `unreserved`; a space becomes
// '+' when spaceAsPlus is set (form encoding), else "%20".
std::string PercentEncode(std::string_view text, std::string_view unreserved, bool spaceAsPlus);
