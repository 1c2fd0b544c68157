/*
 * Reads small files and reshapes paths and texts through independent functions that share no
 * state. Each returns a string of its own, so a result never points into the caller's text.
 */
#include "common/text_helpers.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string ReadTextFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[16384];
    for (;;) {
        // An error after some successful reads ends the loop as end of file does: the part read so
        // far is returned.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(fd);
    return text;
}

std::string BaseName(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Trim(std::string_view text) {
    const char* ws = " \t\r\n";
    const size_t b = text.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    const size_t e = text.find_last_not_of(ws);
    // A non-blank byte exists here, so e is at least b: " a " gives b = 1, e = 1 and a length of
    // 1.
    return std::string(text.substr(b, e - b + 1));
}

std::string HomeFolder() {
    std::string home;
    // An empty HOME counts as unset.
    if (const char* env = std::getenv("HOME"); env && *env)
        home = env;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    // Stopping at one character keeps "/" for the test below, so "//" also ends up empty.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home == "/" ? std::string() : home;
}

std::string PercentEncode(std::string_view text, std::string_view unreserved, bool spaceAsPlus) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // Unsigned, so the shift below cannot give a negative index: byte 0xE9 yields 14 and 9,
        // written "%E9".
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            (c != 0 && unreserved.find(ch) != std::string_view::npos)) {
            out += ch;
        } else if (c == ' ' && spaceAsPlus) {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
