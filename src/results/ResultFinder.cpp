/*
 * Searches a result tree depth first and hands each node whose name contains the text to the
 * callback. The needle is folded once, when the Matcher is built; names are folded unit by unit as
 * they are compared, so both sides pass through foldCase. Nodes are reported while the walk is
 * still running.
 */
#include "results/ResultFinder.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "results/NewDirViewHelper.h"

namespace {

// The C.UTF-8 locale's case tables, fixed whatever locale the process runs in.
locale_t foldLocale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        // Where C.UTF-8 is not installed, the plain "C" locale stands in, so that ASCII letters at
        // least still fold.
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

} // namespace

char16_t ResultFinder::foldCase(char16_t unit) {
    if (unit < 0x80)
        return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
    // Half of a surrogate pair is no character by itself, so characters beyond U+FFFF match only
    // when identical.
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return unit;
    const wint_t lower = towlower_l(static_cast<wint_t>(unit), foldLocale());
    return lower <= 0xFFFF ? static_cast<char16_t>(lower) : unit;
}

ResultFinder::Matcher::Matcher(std::u16string_view needle) {
    needle_.reserve(needle.size());
    for (char16_t u : needle)
        needle_.push_back(foldCase(u));
}

bool ResultFinder::Matcher::matches(std::u16string_view name) const {
    const size_t n = needle_.size();
    if (n == 0 || name.size() < n)
        return false;
    const char16_t first = needle_[0];
    // Adding n to i, not subtracting it from the size, avoids unsigned wrap-around; a name of 5
    // units and a needle of 3 give starts 0 to 2.
    for (size_t i = 0; i + n <= name.size(); ++i) {
        if (foldCase(name[i]) != first)
            continue;
        size_t k = 1;
        while (k < n && foldCase(name[i + k]) == needle_[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

bool ResultFinder::findString(std::u16string_view text, const NewDir* root, const std::atomic<bool>& abort,
                              const std::function<void(NewDir*)>& hit) {
    const Matcher matcher(text);
    if (!root || matcher.empty())
        return !abort.load(std::memory_order_acquire);
    std::vector<NewDir*> stack{const_cast<NewDir*>(root)};
    while (!stack.empty()) {
        if (abort.load(std::memory_order_acquire))
            return false;
        NewDir* node = stack.back();
        stack.pop_back();
        const NewDirViewHelper* helper = node->viewHelper;
        if (!helper || !helper->hasFileName() || helper->fileName().empty())
            continue;
        if (matcher.matches(helper->fileName()))
            hit(node);
        // Children pushed last-first, so they come off in display order.
        if (node->childArray)
            for (uint32_t i = node->childrenArrayCount; i-- > 0;)
                if (NewDir* child = node->childArray[i])
                    stack.push_back(child);
    }
    return true;
}
