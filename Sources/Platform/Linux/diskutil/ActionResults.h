#pragma once

// How the results of mount, unmount and eject are made: a success, a refusal in one of the
// tool's own forms (DiskToolReasons.h), a failure in another program's words, a step that
// stopped; and the words their reasons are made of.

#include "Actions.h"

#include <string>
#include <vector>

namespace diskutil {

// A failure in words that are not the tool's own (a program's, UDisks2's): told as they are.
ActionResult fail(std::string reason);
// A failure in one of the tool's own forms (DiskToolReasons.h).
ActionResult refuse(std::string code, std::vector<std::string> arguments);
ActionResult succeed(std::string message);

// A step (an unmount, a wait) that stopped because the tool was asked to stop; `goingOn`: the mount
// whose umount(8) was left running. What is true is said by the caller (stoppedReport).
ActionResult stopped(const std::string& goingOn = {});

// A part added to the reason of a failure in the tool's own words.
void addPart(ActionResult& result, vexa::reasons::Part part);

// "a, b, c"
std::string joined(const std::vector<std::string>& items);

std::string errnoText(int error);

} // namespace diskutil
