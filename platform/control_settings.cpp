/*
 * Turns NAME=VALUE text into camera control writes, trying to leave the camera as it was when one
 * is refused. Parsing only splits the text; names and values are checked later against the table
 * read from the camera. Both the check and the real run go through Prepare, which resolves the
 * whole list before anything is written. The table it reads also serves as the record of old
 * values, for the report and for setting controls back. The remaining functions put controls and
 * values into text for people.
 */
#include "platform/control_settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

std::string Trimmed(const std::string& s) {
    // Text of nothing but spaces brings a up to b and gives an empty string. The casts matter:
    // isspace is undefined for a negative char.
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Letters and digits only, in lower case: "50 Hz", "50hz" and "50_HZ" are one.
std::string Folded(const std::string& s) {
    std::string f;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c)))
            f += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return f;
}

bool WholeNumber(const std::string& text, int32_t* value) {
    // strtol would skip leading space and read empty text as 0, so both are refused first.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    // Cleared first because strtol sets errno on overflow but never resets it.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // *end catches trailing text such as "12x"; the explicit limits are needed where long is wider
    // than 32 bits. *value is untouched on failure.
    if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

std::string RangeText(const ControlInfo& c) {
    std::string r = std::to_string(c.minimum) + ".." + std::to_string(c.maximum);
    if (c.step > 1) r += " in steps of " + std::to_string(c.step);
    return r;
}

std::string EntriesText(const ControlInfo& c) {
    std::string s;
    for (int i = 0; i < c.menuCount; ++i)
        s += (i ? ", " : "") + std::to_string(c.menu[i].value) + " " + c.menu[i].name;
    return s;
}

std::string NamesText(const ControlTable& table) {
    std::string s;
    for (int i = 0; i < table.count; ++i)
        s += (i ? ", " : "") + std::string(table.controls[i].name);
    return s;
}

// The value a setting gives its control; false with the sentence.
bool ValueOf(const ControlInfo& c, const std::string& text, int32_t* value, std::string* error) {
    const std::string given = std::string(c.name) + "=" + text;
    switch (c.type) {
        case ControlType::kBoolean: {
            const std::string f = Folded(text);
            if (f == "1" || f == "true" || f == "on" || f == "yes") {
                *value = 1;
            } else if (f == "0" || f == "false" || f == "off" || f == "no") {
                *value = 0;
            } else {
                *error = given + " is not 0 or 1";
                return false;
            }
            return true;
        }
        case ControlType::kMenu: {
            int32_t n = 0;
            // Text that is a whole number is matched against entry values only, other text against
            // names only. For an entry 1 named "50 Hz", both "1" and "50hz" choose it, but "50"
            // does not.
            const bool number = WholeNumber(text, &n);
            for (int i = 0; i < c.menuCount; ++i) {
                if (number ? c.menu[i].value == n : Folded(text) == Folded(c.menu[i].name)) {
                    *value = c.menu[i].value;
                    return true;
                }
            }
            *error = given + " is not one of its entries: " + EntriesText(c);
            return false;
        }
        case ControlType::kInteger:
            // Integers are handled below the switch, where the range applies.
            break;
    }
    if (!WholeNumber(text, value)) {
        *error = given + " is not a whole number (" + RangeText(c) + ")";
        return false;
    }
    // Steps count from the minimum, and the maximum is accepted even off step: for 0..255 in steps
    // of 10, 250 and 255 pass and 254 does not. The difference is taken in 64 bits because two
    // int32 values can lie further apart than 32 bits hold.
    const bool offStep =
        c.step > 1 && (int64_t(*value) - c.minimum) % c.step != 0 && *value != c.maximum;
    if (*value < c.minimum || *value > c.maximum || offStep) {
        *error = given + " is outside " + RangeText(c);
        return false;
    }
    return true;
}

// A value in the line that says what was set: a menu's entry by its name.
std::string ShortValueText(const ControlInfo& c, int32_t value) {
    if (c.type == ControlType::kMenu)
        for (int i = 0; i < c.menuCount; ++i)
            if (c.menu[i].value == value) return c.menu[i].name;
    // Also reached for a menu value that no entry carries.
    return std::to_string(value);
}

// The table read and the settings resolved against it: kSet, or the
// outcome of the first thing wrong with its line.
ControlsResult Prepare(CameraControls* controls, const ControlSettings& settings,
                       ControlTable* table, std::vector<ResolvedSetting>* resolved) {
    ControlsResult r;
    if (!controls) return {ControlsOutcome::kNoControls, "the camera has no controls"};
    // The table must be read first, since names, ranges and menu entries all come from the camera.
    if (APIRET rc = controls->ReadControls(table))
        return {ControlsOutcome::kRefused,
                "the camera's controls cannot be read (code " + std::to_string(rc) + ")"};
    if (table->count == 0) return {ControlsOutcome::kNoControls, "the camera has no controls"};
    std::string error;
    if (!ResolveControlSettings(*table, settings, resolved, &error))
        return {ControlsOutcome::kBadInput, error + "; nothing set"};
    return r;
}

}  // namespace

bool ParseControlSetting(const std::string& text, ControlSettings* settings, std::string* error) {
    // Only the first '=' splits, so "a=b=c" gives the name "a" and the value "b=c". Without one,
    // the whole text lands in name and the test on eq refuses it.
    const size_t eq = text.find('=');
    const std::string name = Trimmed(text.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : Trimmed(text.substr(eq + 1));
    if (eq == std::string::npos || name.empty() || value.empty()) {
        *error = "'" + text + "' is not NAME=VALUE (brightness=140, say)";
        return false;
    }
    settings->push_back({name, value});
    return true;
}

bool ParseControlSettingList(const std::string& text, ControlSettings* settings,
                             std::string* error) {
    // Collected aside and appended only at the end, so one bad item leaves the caller's settings
    // as they were.
    ControlSettings list;
    size_t at = 0;
    // at may equal the size, for empty text or after a last comma; that gives one more empty item,
    // which is skipped. "a=1,,b=2" starts items at 0, 4 and 5, and at = 9 ends the loop.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(at, comma - at);
        if (!Trimmed(item).empty() && !ParseControlSetting(item, &list, error)) return false;
        at = comma + 1;
    }
    settings->insert(settings->end(), list.begin(), list.end());
    return true;
}

// Brings a control's label and a user's spelling to one form: "White Balance, Automatic" becomes
// "white_balance_automatic".
std::string ControlNameOf(const char* text) {
    std::string s;
    bool gap = false;
    for (; *text; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (std::isalnum(c)) {
            if (gap) s += '_';
            gap = false;
            s += static_cast<char>(std::tolower(c));
        } else if (!s.empty()) {
            // A gap is only noted here and written before the next letter or digit, so a run of
            // other characters makes one underscore and none stands at either end.
            gap = true;
        }
    }
    return s;
}

bool ResolveControlSettings(const ControlTable& table, const ControlSettings& settings,
                            std::vector<ResolvedSetting>* resolved, std::string* error) {
    // On failure the list may hold the settings resolved before the bad one; use it only when true
    // is returned.
    resolved->clear();
    for (const ControlSetting& s : settings) {
        const std::string name = ControlNameOf(s.name.c_str());
        int index = -1;
        // Table names are compared as they stand, so a back end has to supply them in the form
        // ControlNameOf gives.
        for (int i = 0; i < table.count && index < 0; ++i)
            if (name == table.controls[i].name) index = i;
        if (index < 0) {
            *error = "no control '" + s.name + "' on this camera; it has " + NamesText(table);
            return false;
        }
        const ControlInfo& c = table.controls[index];
        // Only read-only controls are refused here; an inactive one goes on to WriteControl, and
        // the camera decides.
        if (c.readOnly) {
            *error = std::string(c.name) + " is read-only";
            return false;
        }
        ResolvedSetting r;
        r.index = index;
        if (!ValueOf(c, s.value, &r.value, error)) return false;
        // A control named twice is kept twice and written in the order given, so the last value
        // wins.
        resolved->push_back(r);
    }
    return true;
}

// Writes nothing: kSet here means the settings fit the table, though the camera may still refuse
// one when it is written.
ControlsResult CheckCameraControls(CameraControls* controls, const ControlSettings& settings) {
    ControlTable table;
    std::vector<ResolvedSetting> resolved;
    return Prepare(controls, settings, &table, &resolved);
}

ControlsResult SetCameraControls(CameraControls* controls, const ControlSettings& settings) {
    ControlTable table;
    std::vector<ResolvedSetting> resolved;
    ControlsResult r = Prepare(controls, settings, &table, &resolved);
    if (r.outcome != ControlsOutcome::kSet) return r;
    // Written one at a time in the order given, which matters when one setting makes another
    // control active.
    for (size_t i = 0; i < resolved.size(); ++i) {
        const ControlInfo& c = table.controls[resolved[i].index];
        std::string why;
        if (controls->WriteControl(c, resolved[i].value, &why) == NO_ERROR) {
            // The old value is the one from the table read, so a control set twice reports the
            // same "was" both times.
            r.line += std::string(i ? ", " : "") + c.name + "=" +
                      ShortValueText(c, resolved[i].value) + " (was " + ShortValueText(c, c.value) +
                      ")";
            continue;
        }
        r.outcome = ControlsOutcome::kRefused;
        // Replaces the line built so far, since the settings it reported are now being undone.
        r.line = std::string(c.name) + "=" + ShortValueText(c, resolved[i].value) +
                 ": the camera refuses it (" + why + ")";
        // Set back in the reverse order, so that a control set twice ends
        // with the value it had.
        std::string notBack;
        // Testing k before lowering it keeps the unsigned index from wrapping: a refusal at i = 2
        // sets back 1, then 0, and one at i = 0 sets back nothing.
        for (size_t k = i; k-- > 0;) {
            const ControlInfo& earlier = table.controls[resolved[k].index];
            std::string whyNot;
            // A control that cannot be set back does not stop the others; its name and reason are
            // gathered for the line.
            if (controls->WriteControl(earlier, earlier.value, &whyNot) != NO_ERROR)
                notBack +=
                    std::string(notBack.empty() ? "" : ", ") + earlier.name + " (" + whyNot + ")";
        }
        r.line += notBack.empty() ? "; nothing set" : "; could not set back " + notBack;
        return r;
    }
    return r;
}

const char* ControlTypeName(ControlType type) {
    switch (type) {
        case ControlType::kBoolean:
            return "boolean";
        case ControlType::kMenu:
            return "menu";
        case ControlType::kInteger:
            break;
    }
    return "integer";
}

// Unlike ShortValueText this keeps the number beside the entry's name, as in "1 (50 Hz)", so a
// reader sees both forms a setting accepts.
std::string ControlValueText(const ControlInfo& c, int32_t value) {
    if (c.type == ControlType::kMenu)
        for (int i = 0; i < c.menuCount; ++i)
            if (c.menu[i].value == value)
                return std::to_string(value) + " (" + c.menu[i].name + ")";
    return std::to_string(value);
}

std::string ControlTableText(const ControlTable& table) {
    std::string text;
    char line[200];
    std::snprintf(line, sizeof line, "%-28s %-8s %-20s %-8s %s\n", "NAME", "TYPE", "RANGE",
                  "DEFAULT", "VALUE");
    text += line;
    for (int i = 0; i < table.count; ++i) {
        const ControlInfo& c = table.controls[i];
        std::string value = ControlValueText(c, c.value);
        // The flags go into the last column, which has no fixed width, so they do not shift the
        // others.
        if (c.inactive) value += "  inactive";
        if (c.readOnly) value += "  read-only";
        std::string range = std::to_string(c.minimum) + ".." + std::to_string(c.maximum);
        if (c.step > 1) range += " step " + std::to_string(c.step);
        std::snprintf(line, sizeof line, "%-28s %-8s %-20s %-8d %s\n", c.name,
                      ControlTypeName(c.type), range.c_str(), c.defaultValue, value.c_str());
        text += line;
        for (int k = 0; k < c.menuCount; ++k) {
            // The empty first column puts a menu's entries below TYPE, under the control they
            // belong to.
            std::snprintf(line, sizeof line, "%-28s %d: %s\n", "", c.menu[k].value, c.menu[k].name);
            text += line;
        }
    }
    return text;
}

}  // namespace platform
