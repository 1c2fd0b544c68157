// File paths, an error record and the file reader and writer interfaces over POSIX files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace bx {

// Error record: ok until set; the message stays valid while the record lives.
class Error {
public:
    bool isOk() const { return m_message.empty(); }
    const std::string& message() const { return m_message; }
    void set(std::string_view message) { m_message = std::string(message); }
    void reset() { m_message.clear(); }

private:
    std::string m_message;
};

// A normalised file path of at most kMaxFilePath - 1 characters. A path that does not fit is not
// truncated: the path is left empty and isValid() is false, so nothing opens a shortened path.
class FilePath {
public:
    static constexpr uint32_t kMaxFilePath = 1024;

    FilePath() = default;
    FilePath(const char* path) { set(path); }
    FilePath(std::string_view path) { set(path); }

    // Returns false (and leaves the path invalid and empty) when the normalised text is too long.
    bool set(std::string_view path);

    bool isValid() const { return m_valid; }
    bool isEmpty() const { return m_path[0] == '\0'; }
    const char* getCPtr() const { return m_path; }

private:
    char m_path[kMaxFilePath] = {};
    bool m_valid = true;
};

// Lexical normalisation: repeated '/' collapse, "." components vanish, "name/.." pairs cancel.
// ".." that climbs above the start of a relative path is kept.
std::string normalizePath(std::string_view path);

enum class Whence { Begin, Current, End };

class ReaderI {
public:
    virtual ~ReaderI() = default;
    // Reads up to `size` bytes; returns the count read. A short read sets the error.
    virtual int32_t read(void* data, int32_t size, Error* error) = 0;
};

class WriterI {
public:
    virtual ~WriterI() = default;
    // Writes `size` bytes; returns the count written. A short write sets the error.
    virtual int32_t write(const void* data, int32_t size, Error* error) = 0;
};

class SeekerI {
public:
    virtual ~SeekerI() = default;
    // Returns the new position, or -1 on failure.
    virtual int64_t seek(int64_t offset = 0, Whence whence = Whence::Current) = 0;
};

class CloserI {
public:
    virtual ~CloserI() = default;
    virtual void close() = 0;
};

class FileReaderI : public ReaderI, public SeekerI, public CloserI {
public:
    virtual bool open(const FilePath& path, Error* error) = 0;
};

class FileWriterI : public WriterI, public SeekerI, public CloserI {
public:
    virtual bool open(const FilePath& path, bool append, Error* error) = 0;
};

// Reader over one file at a time; opening while a file is open fails.
class FileReader : public FileReaderI {
public:
    ~FileReader() override;
    bool open(const FilePath& path, Error* error) override;
    void close() override;
    int64_t seek(int64_t offset = 0, Whence whence = Whence::Current) override;
    int32_t read(void* data, int32_t size, Error* error) override;

private:
    int m_fd = -1;
};

// Writer over one file at a time; `append` false replaces the file's contents.
class FileWriter : public FileWriterI {
public:
    ~FileWriter() override;
    bool open(const FilePath& path, bool append, Error* error) override;
    void close() override;
    int64_t seek(int64_t offset = 0, Whence whence = Whence::Current) override;
    int32_t write(const void* data, int32_t size, Error* error) override;

private:
    int m_fd = -1;
};

} // namespace bx
