// Property lists read into JSON values, and the accessors discovery reads them with: a missing key
// gives no value, and every accessor of no value gives 0, false or no text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Parses an XML or binary property list. Returns its root as a JSON object when the root is a
// dictionary, null otherwise (not a property list, or another root kind). Dictionaries become
// objects, arrays arrays, strings strings (bytes kept as they are), booleans booleans, integers
// unsigned numbers, reals numbers, dates seconds since 2001-01-01 as numbers, data binary values.
nlohmann::json ParsePropertyList(std::string_view bytes);

// A read-only view of one value of a dictionary, or of no value. It points into the JSON value it
// was made from, which must outlive it.
class PlistValue {
public:
    PlistValue() = default;
    explicit PlistValue(const nlohmann::json& value) : m_value(&value) {}
    explicit PlistValue(const nlohmann::json&&) = delete;

    bool exists() const { return m_value != nullptr; }
    bool isText() const { return m_value && m_value->is_string(); }
    bool isNumber() const { return m_value && (m_value->is_number() || m_value->is_boolean()); }
    bool isArray() const { return m_value && m_value->is_array(); }
    bool isDictionary() const { return m_value && m_value->is_object(); }

    // The member of a dictionary, or the element of an array; no value when absent.
    PlistValue operator[](std::string_view key) const;
    PlistValue operator[](size_t index) const;

    std::string text() const; // a text's bytes; no text for any other kind
    uint64_t u64() const;     // a number (true 1, false 0; reals truncated); 0 for any other kind
    int64_t integer() const;  // the same as a signed number
    bool boolean() const;     // true, or a number other than 0
    size_t count() const;     // elements of an array or dictionary; 0 otherwise

    // The value as the system log writes it: a text as itself, anything else as compact JSON.
    std::string describe() const;

    const nlohmann::json* get() const { return m_value; }

private:
    const nlohmann::json* m_value = nullptr;
};
