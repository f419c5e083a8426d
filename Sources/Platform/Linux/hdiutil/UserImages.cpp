/*
 * Hands the attach to the UDisks helper, passing the password as its input, and relays the
 * outcome.
 */
#include "UserImages.h"

#include "UDisksHelper.h"

#include <cstdio>

namespace hdiutil {

int attachThroughUDisks(const std::string& path, const std::optional<std::string>& password)
{
    const vexa::udisks::HelperResult r =
        password ? vexa::udisks::runHelper({"attach-image", "-stdinpass", path}, *password)
                 : vexa::udisks::runHelper({"attach-image", path});
    if (r.status != 0) {
        // Only the first line is shown; without a newline, find() gives npos and the whole text is
        // kept.
        std::string reason = r.err.substr(0, r.err.find('\n'));
        if (reason.empty())
            reason = "cannot attach " + path;
        std::fprintf(stderr, "hdiutil: %s\n", reason.c_str());
        return 1;
    }
    std::fputs(r.out.c_str(), stdout);
    return 0;
}

} // namespace hdiutil
