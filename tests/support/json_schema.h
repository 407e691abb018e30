/*
 * Checks an nlohmann JSON value against a subset of JSON Schema and decodes text to check that it
 * is UTF-8. `validate` walks the schema object's keywords, recursing into `$ref`, `properties`,
 * `items` and `oneOf`, and appends faults as "path: message". The path starts at "$" and grows
 * with ".name" and "[i]". `schema_faults` starts it with the schema as its own root, so `$ref`
 * resolves against that schema's `$defs`.
 */
#pragma once
// A JSON document against a JSON Schema, for the keywords
// docs/output.schema.json uses; and the check that text is valid UTF-8.
// Header-only, for the tests and the fuzz harnesses.

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::testing {

using json = nlohmann::json;

/// Checks `value` against `schema`: the keywords docs/output.schema.json
/// uses. A keyword not known here is itself a fault, so that the check never
/// passes by ignoring part of the schema.
inline void validate(const json& root, const json& schema, const json& value, const std::string& at,
                     std::vector<std::string>& faults) {
    // Every fault carries the path of the value being checked.
    auto fault = [&](const std::string& what) { faults.push_back(at + ": " + what); };
    // Each keyword is checked independently of the others; one value can gather several faults.
    for (const auto& [key, rule] : schema.items()) {
        if (key == "$ref") {
            const std::string ref = rule.get<std::string>();
            // Only local references are followed. `substr(8)` strips "#/$defs/", and `at` throws
            // when the name is not defined.
            if (!ref.starts_with("#/$defs/")) {
                fault("unsupported $ref " + ref);
                continue;
            }
            validate(root, root.at("$defs").at(ref.substr(8)), value, at, faults);
        } else if (key == "type") {
            // `type` may be a single name or a list; one matching name suffices. A number parsed
            // as a float, such as 2.0, is not an "integer".
            const json types = rule.is_array() ? rule : json::array({rule});
            bool any = false;
            for (const json& t : types) {
                const std::string name = t.get<std::string>();
                any = any || (name == "object" && value.is_object()) || (name == "array" && value.is_array()) ||
                      (name == "string" && value.is_string()) || (name == "boolean" && value.is_boolean()) ||
                      (name == "null" && value.is_null()) || (name == "number" && value.is_number()) ||
                      (name == "integer" && value.is_number_integer());
            }
            if (!any) fault("is not of type " + rule.dump() + ": " + value.dump());
        } else if (key == "const") {
            if (value != rule) fault("is not " + rule.dump());
        } else if (key == "enum") {
            // Membership uses JSON equality, so 1 and "1" differ.
            if (std::find(rule.begin(), rule.end(), value) == rule.end()) fault("is not one of " + rule.dump());
        } else if (key == "required") {
            // A value that is not an object gets one "lacks" fault per required name.
            for (const json& name : rule)
                if (!value.is_object() || !value.contains(name.get<std::string>())) fault("lacks " + name.dump());
        } else if (key == "properties") {
            // Only members that are present are checked; absent ones are left to `required`.
            if (!value.is_object()) continue;
            for (const auto& [name, sub] : rule.items())
                if (value.contains(name)) validate(root, sub, value.at(name), at + "." + name, faults);
        } else if (key == "additionalProperties") {
            // Only `false` restricts members. It needs a sibling `properties`, because `schema.at`
            // throws without one.
            if (!value.is_object() || rule != false) continue;
            for (const auto& [name, sub] : value.items())
                if (!schema.at("properties").contains(name)) fault("has the unknown member " + name);
        } else if (key == "items") {
            if (!value.is_array()) continue;
            for (std::size_t i = 0; i < value.size(); ++i)
                validate(root, rule, value[i], at + "[" + std::to_string(i) + "]", faults);
        } else if (key == "minItems" || key == "maxItems") {
            // The bounds apply to arrays only; values of other types pass.
            const std::size_t limit = rule.get<std::size_t>();
            if (value.is_array() && (key == "minItems" ? value.size() < limit : value.size() > limit))
                fault(key + " " + std::to_string(limit));
        } else if (key == "minimum" || key == "maximum") {
            // Inclusive bounds, checked on numbers only, compared as doubles.
            const double limit = rule.get<double>();
            if (value.is_number() && (key == "minimum" ? value.get<double>() < limit : value.get<double>() > limit))
                fault(key + " " + rule.dump());
        } else if (key == "exclusiveMinimum" || key == "exclusiveMaximum") {
            const double limit = rule.get<double>();
            if (value.is_number() &&
                (key == "exclusiveMinimum" ? value.get<double>() <= limit : value.get<double>() >= limit))
                fault(key + " " + rule.dump());
        } else if (key == "oneOf") {
            // Each alternative is validated into its own list, so its faults do not leak out;
            // exactly one alternative must have none.
            int matches = 0;
            for (const json& sub : rule) {
                std::vector<std::string> inner;
                validate(root, sub, value, at, inner);
                if (inner.empty()) ++matches;
            }
            if (matches != 1) fault("matches " + std::to_string(matches) + " of the oneOf alternatives");
        } else if (key == "pattern") {
            // `regex_search` matches anywhere in the string unless the pattern anchors itself. The
            // pattern is compiled on each call with the default ECMAScript grammar.
            if (value.is_string() && !std::regex_search(value.get<std::string>(), std::regex(rule.get<std::string>())))
                fault("does not match " + rule.dump());
        } else if (key != "$schema" && key != "$id" && key != "$defs" && key != "title" && key != "description") {
            fault("unsupported keyword " + key);
        }
    }
}

/// The faults of `doc` against `schema` (none: it is valid).
inline std::vector<std::string> schema_faults(const json& schema, const json& doc) {
    std::vector<std::string> faults;
    validate(schema, schema, doc, "$", faults);
    return faults;
}

/// Whether `text` is well-formed UTF-8: no stray continuation byte, no
/// overlong form, no surrogate, nothing above U+10FFFF.
inline bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra;
        unsigned long code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07u;
        } else {
            return false;
        }
        // The remaining size counts the lead byte, so it must exceed `extra`. A two-byte lead that
        // is the last byte gives 1 <= 1, which is false.
        if (text.size() - i <= static_cast<std::size_t>(extra)) return false;  // cut short
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            // Every continuation byte must have the form 10xxxxxx.
            if ((d & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (d & 0x3Fu);
        }
        // The bytes E0 80 80 decode to 0, which is below 0x800 and so overlong. ED A0 80 decodes
        // to D800, a surrogate.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

}  // namespace quorvant::testing
