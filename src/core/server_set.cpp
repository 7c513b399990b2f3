#include "core/server_set.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace tabulo {

namespace {

struct Numbered
{
    std::string digits; // as written
    unsigned long long value = 0;
};

// Two numbers can stand in one range when a reader would write them alike: the same width
// when either has a leading zero, any widths otherwise.
bool sameStyle(const std::string &a, const std::string &b)
{
    const bool padded = (a.size() > 1 && a[0] == '0') || (b.size() > 1 && b[0] == '0');
    return !padded || a.size() == b.size();
}

std::string ranges(std::vector<Numbered> numbers)
{
    std::sort(numbers.begin(), numbers.end(), [](const Numbered &a, const Numbered &b) {
        return std::tie(a.value, a.digits) < std::tie(b.value, b.digits);
    });
    std::string out;
    std::size_t i = 0;
    while (i < numbers.size()) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1].value == numbers[j].value + 1 &&
               sameStyle(numbers[j].digits, numbers[j + 1].digits))
            ++j;
        if (!out.empty())
            out += ',';
        out += numbers[i].digits;
        if (j > i)
            out += '-' + numbers[j].digits;
        i = j + 1;
    }
    return out;
}

} // namespace

std::string foldServerSet(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // By the text around each name's last number; names without one stand alone.
    std::map<std::pair<std::string, std::string>, std::vector<Numbered>> families;
    std::vector<std::string> plain;
    for (const std::string &name : names) {
        const std::size_t end = name.find_last_of("0123456789");
        // Beyond 18 digits a number is an identifier, not a place in a range.
        std::size_t begin = end;
        while (begin != std::string::npos && begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9')
            --begin;
        if (end == std::string::npos || end - begin >= 18) {
            plain.push_back(name);
            continue;
        }
        Numbered number;
        number.digits = name.substr(begin, end - begin + 1);
        number.value = std::stoull(number.digits);
        families[{name.substr(0, begin), name.substr(end + 1)}].push_back(std::move(number));
    }
    std::vector<std::string> parts = std::move(plain);
    for (auto &[around, numbers] : families) {
        if (numbers.size() == 1)
            parts.push_back(around.first + numbers.front().digits + around.second);
        else
            parts.push_back(around.first + '[' + ranges(std::move(numbers)) + ']' + around.second);
    }
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const std::string &part : parts) {
        if (!out.empty())
            out += ',';
        out += part;
    }
    if (names.size() > 1)
        out += " (" + std::to_string(names.size()) + ')';
    return out;
}

} // namespace tabulo
