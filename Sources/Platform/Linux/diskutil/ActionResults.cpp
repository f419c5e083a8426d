/*
 * Builds the results that the disk actions return, keeping a refusal's coded parts and its English
 * message in step, while a failure in another program's words carries a message alone.
 */
#include "ActionResults.h"

#include <cstring>
#include <utility>

namespace diskutil {

ActionResult fail(std::string reason)
{
    ActionResult result;
    result.message = std::move(reason);
    return result;
}

ActionResult refuse(std::string code, std::vector<std::string> arguments)
{
    ActionResult result;
    result.parts.push_back({std::move(code), std::move(arguments)});
    result.message = vexa::reasons::english(result.parts);
    return result;
}
ActionResult succeed(std::string message)
{
    ActionResult result;
    result.ok = true;
    result.message = std::move(message);
    return result;
}

// Message and parts stay empty: told() in Actions.cpp knows by this that the stop still needs its
// stoppedReport.
ActionResult stopped(const std::string& goingOn)
{
    ActionResult result;
    result.stopped = true;
    result.goingOn = goingOn;
    return result;
}

void addPart(ActionResult& result, vexa::reasons::Part part)
{
    // The English is made before the move below, which would leave `part` emptied.
    result.message += vexa::reasons::english({part});
    result.parts.push_back(std::move(part));
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : ", ") + items[i];
    return out;
}

std::string errnoText(int error)
{
    // Copied into a string at once, since a later strerror call may overwrite its buffer.
    return std::strerror(error);
}

} // namespace diskutil
