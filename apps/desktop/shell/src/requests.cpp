/*
 * Reads the JSON arguments of the scan, start-backup and restore-apply commands into their request
 * structs. Each struct is described once by a static JsonRecord that lists field names, presence
 * rules, member pointers and reader functions. The public *_arg functions fetch a named argument
 * from the call and run that record's reader on it. The backup mode and the item policy map have
 * custom readers, because their JSON shapes are not plain scalars or string lists.
 */
#include "zembra/shell/requests.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace zembra::shell {

namespace {

// A local shorthand that passes its arguments straight to json_invalid_type.
JsonError invalid_type(const JsonValue& found, std::string_view expected) { return json_invalid_type(found, expected); }

// The position of each name is its BackupMode value, so "new" becomes 0 and "update_with_code"
// becomes 1. Reordering these entries changes which mode a name selects.
constexpr std::array<std::string_view, 2> mode_names = {"new", "update_with_code"};

JsonResult<BackupMode> mode_by_name(const std::string& name) {
    for (std::size_t i = 0; i < mode_names.size(); ++i) {
        // Only an exact, case-sensitive match succeeds.
        if (mode_names[i] == name) return static_cast<BackupMode>(i);
    }
    // The message lists both accepted names, for example: unknown variant `old`, expected `new` or
    // `update_with_code`.
    return std::unexpected(JsonError{
        fmt::format("unknown variant `{}`, expected `{}` or `{}`", name, mode_names[0], mode_names[1]), std::nullopt});
}

// A mode is its name as a string, or an object whose one key is the name and whose value is null.
JsonResult<BackupMode> read_mode(JsonReader& r) {
    // The value is parsed whole first, so its shape can be tested before any name is looked up.
    auto value = json_parse_value(r);
    if (!value) return std::unexpected(std::move(value.error()));
    if (const auto* name = std::get_if<std::string>(&value->value)) return mode_by_name(*name);
    const auto* object = std::get_if<JsonValue::Object>(&value->value);
    // Numbers, booleans, null and arrays all fail here with the "string or map" message.
    if (!object) return std::unexpected(invalid_type(*value, "string or map"));
    // Both an empty object and one with two keys are refused, since neither names exactly one
    // mode.
    if (object->size() != 1) {
        return std::unexpected(JsonError{"invalid value: map, expected map with a single key", std::nullopt});
    }
    const auto& [key, inner] = *object->begin();
    auto mode = mode_by_name(key);
    // An unknown key fails on its name before its value is checked, so {"x": 1} reports the
    // variant, not the type.
    if (!mode) return mode;
    // {"new": null} is accepted, while {"new": 1} or {"new": {}} fails as not "unit".
    if (!std::holds_alternative<std::nullptr_t>(inner.value)) return std::unexpected(invalid_type(inner, "unit"));
    return mode;
}

// Accepts only an object whose values are all strings. The first value that is not a string fails
// the whole map, and nothing partial is returned.
JsonResult<std::map<std::string, std::string>> read_policies(JsonReader& r) {
    auto value = json_parse_value(r);
    if (!value) return std::unexpected(std::move(value.error()));
    const auto* object = std::get_if<JsonValue::Object>(&value->value);
    if (!object) return std::unexpected(invalid_type(*value, "a map"));
    std::map<std::string, std::string> out;
    for (const auto& [key, inner] : *object) {
        const auto* text = std::get_if<std::string>(&inner.value);
        if (!text) return std::unexpected(invalid_type(inner, "a string"));
        out.emplace(key, *text);
    }
    return out;
}

// A shorthand for the presence rule that most fields below use.
constexpr auto defaulted = JsonPresence::Defaulted;

// Built on the first call and reused after that. The language makes this static initialization
// happen once, even across threads.
const JsonRecord<ScanRequest>& scan_request_record() {
    static const JsonRecord<ScanRequest> record(
        "ScanRequest", {
                           json_field("folders", defaulted, &ScanRequest::folders, json_read_string_list),
                           json_field("include_configs", defaulted, &ScanRequest::include_configs, json_read_bool),
                           json_field("include_history", defaulted, &ScanRequest::include_history, json_read_bool),
                           json_field("excludes", defaulted, &ScanRequest::excludes, json_read_string_list),
                           json_field("includes", defaulted, &ScanRequest::includes, json_read_string_list),
                           json_field("forgets", defaulted, &ScanRequest::forgets, json_read_string_list),
                           json_field("reset_excluded", defaulted, &ScanRequest::reset_excluded, json_read_bool),
                       });
    return record;
}

const JsonRecord<StartBackupRequest>& start_backup_request_record() {
    // Unlike the other records, selection_id and mode use the Required presence rule, and code
    // uses the Optional one.
    static const JsonRecord<StartBackupRequest> record(
        "StartBackupRequest",
        {
            json_field("selection_id", JsonPresence::Required, &StartBackupRequest::selection_id, json_read_string),
            json_field("mode", JsonPresence::Required, &StartBackupRequest::mode, read_mode),
            json_field("code", JsonPresence::Optional, &StartBackupRequest::code, json_read_optional_string),
            json_field("force", defaulted, &StartBackupRequest::force, json_read_bool),
        });
    return record;
}

const JsonRecord<RestoreOptionsIn>& restore_options_record() {
    static const JsonRecord<RestoreOptionsIn> record(
        "RestoreOptionsIn",
        {
            json_field("target_root", defaulted, &RestoreOptionsIn::target_root, json_read_string),
            json_field("on_conflict", defaulted, &RestoreOptionsIn::on_conflict, json_read_optional_string),
            json_field("item_policies", defaulted, &RestoreOptionsIn::item_policies, read_policies),
            json_field("no_configs", defaulted, &RestoreOptionsIn::no_configs, json_read_bool),
            json_field("no_history", defaulted, &RestoreOptionsIn::no_history, json_read_bool),
            json_field("no_extensions", defaulted, &RestoreOptionsIn::no_extensions, json_read_bool),
            json_field("no_repos", defaulted, &RestoreOptionsIn::no_repos, json_read_bool),
            json_field("allow_redirect", defaulted, &RestoreOptionsIn::allow_redirect, json_read_bool),
            json_field("install_extensions", defaulted, &RestoreOptionsIn::install_extensions, json_read_optional_bool),
        });
    return record;
}

// Adapts a JsonRecord to required_arg, which supplies the reader positioned at the named
// argument's value.
template <class T>
ArgResult<T> record_arg(const CommandCall& call, std::string_view key, const JsonRecord<T>& record) {
    return required_arg(call, key, [&](JsonReader& r) { return record.read(r); });
}

}  // namespace

ArgResult<ScanRequest> scan_request_arg(const CommandCall& call) {
    // The scan and start-backup requests both arrive under the argument name "req".
    return record_arg(call, "req", scan_request_record());
}

ArgResult<StartBackupRequest> start_backup_request_arg(const CommandCall& call) {
    return record_arg(call, "req", start_backup_request_record());
}

ArgResult<RestoreOptionsIn> restore_options_arg(const CommandCall& call) {
    // The restore options arrive under "options" rather than "req".
    return record_arg(call, "options", restore_options_record());
}

}  // namespace zembra::shell
