#pragma once

// Whether file systems answer at all: the one probe every program of the bundle uses before it
// asks a file system anything it would wait on. Header only, plain C++.

#include "BoundedChild.h"

#include <string>
#include <sys/statfs.h>
#include <vector>

namespace vexa::bounded {

// How long a file system has to answer a statfs before it is told as not answering: long
// enough for a loaded FUSE daemon or a distant server, affordable as the file systems are asked
// side by side.
inline constexpr int kFileSystemAnswerMs = 3000;

// For each of `points` (where file systems are mounted), whether the file system there answers
// a statfs within `deadlineMs`; a failed statfs is an answer too. Asked by bounded children
// (askEachInto): the wait is about one deadline however many do not answer.
inline std::vector<bool> fileSystemsAnswer(const std::vector<std::string>& points,
                                           int deadlineMs = kFileSystemAnswerMs)
{
    const std::vector<std::optional<std::string>> told =
        askEachInto(deadlineMs, points.size(), [&](size_t i, Reply&) {
            struct statfs fs {};
            ::statfs(points[i].c_str(), &fs);
        });
    std::vector<bool> answered(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        answered[i] = told[i].has_value();
    return answered;
}

// Whether the file system mounted at `point` answers (see fileSystemsAnswer).
inline bool fileSystemAnswers(const std::string& point, int deadlineMs = kFileSystemAnswerMs)
{
    return fileSystemsAnswer({point}, deadlineMs).front();
}

} // namespace vexa::bounded
