/*
 * Turns raw button numbers into alert buttons and builds alert texts by filling printf-like
 * placeholders from a list of values, in order.
 */
#include "common/AlertRequest.h"

// Any unlisted number becomes Default, so the result is always a named button.
AlertButton alertButtonOf(int64_t value) {
    switch (value) {
    case static_cast<int64_t>(AlertButton::Other):
        return AlertButton::Other;
    case static_cast<int64_t>(AlertButton::Alternate):
        return AlertButton::Alternate;
    case static_cast<int64_t>(AlertButton::None):
        return AlertButton::None;
    default:
        return AlertButton::Default;
    }
}

std::string AlertRequest::message() const {
    return formatMessage(messageFormat, arguments);
}

std::string formatMessage(const std::string& format, const std::vector<Value>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Length modifiers are passed over because the Value is converted by kind alone: "%ld" and
        // "%d" print the same.
        size_t j = i + 1;
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'q'))
            ++j;
        // Only the percent sign is copied here; the following characters come through as plain
        // text and no argument is used up.
        if (j >= format.size() || std::string("@dusi").find(format[j]) == std::string::npos) {
            out += c;
            continue;
        }
        // With too few arguments the placeholder stays visible: "%d of %d" with just 3 gives "3 of
        // %d".
        if (next >= arguments.size()) {
            out.append(format, i, j - i + 1);
        } else {
            const Value& v = arguments[next++];
            char kind = format[j];
            if (kind == 'd' || kind == 'i')
                out += std::to_string(v.toInt64());
            else if (kind == 'u')
                out += std::to_string(v.toUInt64());
            else
                out += v.toString();
        }
        i = j;
    }
    return out;
}
