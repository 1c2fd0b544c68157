/*
 * Turns property list bytes into JSON and gives forgiving read access to the result. libplist
 * parses the bytes into its own node tree, which is copied recursively into JSON and released
 * before the parse function returns, so the result holds no libplist memory. The view class then
 * walks that JSON by pointer: each lookup gives another view or one of no value, so a chain of
 * lookups through absent keys ends in 0, false or empty text.
 */
#include "disks/plist_reader.h"

#include <cctype>
#include <cmath>
#include <limits>

#include <plist/plist.h>

namespace {

nlohmann::json ToJson(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        nlohmann::json object = nlohmann::json::object();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null item marks the end of the dictionary and is the only way out of the loop. The
            // key is a copy the caller owns, so it is freed here as well as after each entry.
            if (!item) {
                free(key);
                break;
            }
            object[key ? std::string(key) : std::string()] = ToJson(item);
            free(key);
        }
        free(it);
        return object;
    }
    case PLIST_ARRAY: {
        nlohmann::json array = nlohmann::json::array();
        uint32_t n = plist_array_get_size(node);
        // The items still belong to the array node; freeing the root releases them, so they are
        // not freed here.
        for (uint32_t i = 0; i < n; ++i)
            array.push_back(ToJson(plist_array_get_item(node, i)));
        return array;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        std::string text = s ? s : "";
        free(s);
        return text;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b != 0;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return v;
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return v;
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        // JSON has no NaN or infinity, so such a real becomes null and later reads as 0 or false.
        return std::isfinite(d) ? nlohmann::json(d) : nlohmann::json();
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return static_cast<double>(sec) + usec / 1e6;
    }
    case PLIST_DATA: {
        char* data = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &data, &length);
        nlohmann::json::binary_t bytes(std::vector<uint8_t>(data, data + (data ? length : 0)));
        free(data);
        return nlohmann::json::binary(std::move(bytes));
    }
    default:
        return nullptr;
    }
}

} // namespace

nlohmann::json ParsePropertyList(std::string_view bytes) {
    // libplist takes 32-bit lengths; the cast below would cut a larger size and only part of the
    // input would be parsed.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return nullptr;
    const auto length = static_cast<uint32_t>(bytes.size());
    plist_t root = nullptr;
    if (plist_is_binary(bytes.data(), length)) {
        plist_from_bin(bytes.data(), length, &root);
    } else {
        // Only XML is read as text; other text forms (JSON, OpenStep) are not property lists here.
        size_t first = bytes.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos && bytes[first] == '<')
            plist_from_xml(bytes.data(), length, &root);
    }
    if (!root)
        return nullptr;
    nlohmann::json result = plist_get_node_type(root) == PLIST_DICT ? ToJson(root) : nlohmann::json();
    plist_free(root);
    return result;
}

PlistValue PlistValue::operator[](std::string_view key) const {
    if (!isDictionary())
        return {};
    auto it = m_value->find(key);
    return it == m_value->end() ? PlistValue() : PlistValue(*it);
}

PlistValue PlistValue::operator[](size_t index) const {
    if (!isArray() || index >= m_value->size())
        return {};
    return PlistValue((*m_value)[index]);
}

std::string PlistValue::text() const {
    return isText() ? m_value->get<std::string>() : std::string();
}

uint64_t PlistValue::u64() const {
    if (!m_value)
        return 0;
    if (m_value->is_boolean())
        return m_value->get<bool>() ? 1 : 0;
    if (m_value->is_number_unsigned())
        return m_value->get<uint64_t>();
    if (m_value->is_number_integer())
        return static_cast<uint64_t>(m_value->get<int64_t>());
    if (m_value->is_number_float()) {
        double d = m_value->get<double>();
        // Negated so that NaN fails the test too. The bounds lie just inside -2^63 and 2^64,
        // beyond which the conversions below are undefined.
        if (!(d > -9.2e18 && d < 1.8e19))
            return 0;
        // Negative reals go through the signed type: -2.7 becomes -2, then 2^64 - 2, which
        // integer() turns back into -2.
        return d < 0 ? static_cast<uint64_t>(static_cast<int64_t>(d)) : static_cast<uint64_t>(d);
    }
    return 0;
}

int64_t PlistValue::integer() const {
    return static_cast<int64_t>(u64());
}

bool PlistValue::boolean() const {
    if (!m_value)
        return false;
    if (m_value->is_boolean())
        return m_value->get<bool>();
    // Compared as a real because u64() truncates: 0.5 would become 0 and read as false.
    if (m_value->is_number_float())
        return m_value->get<double>() != 0.0;
    return isNumber() && u64() != 0;
}

size_t PlistValue::count() const {
    return (isArray() || isDictionary()) ? m_value->size() : 0;
}

std::string PlistValue::describe() const {
    if (!m_value)
        return "(null)";
    if (isText())
        return text();
    // Strings keep their raw bytes when parsed, and the default handler would throw on any that
    // are not UTF-8.
    return m_value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
