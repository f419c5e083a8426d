#pragma once

// Whether file systems answer at all: the one probe every program of the bundle uses before it
// asks a file system anything it would wait on. Header only, plain C++.

#include "BoundedChild.h"

#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <vector>

namespace vexa::bounded {

// How long a file system has to answer a statfs before it is told as not answering: long
// enough for a loaded FUSE daemon or a distant server, affordable as the file systems are asked
// side by side.
inline constexpr int kFileSystemAnswerMs = 3000;

// What a question that waits on the file system mounted at `point` is marked by (Asking::
// waitsOn): one child at a time asks such a file system anything.
inline std::string waitingOnFileSystem(const std::string& point)
{
    return std::string("file system\n") + point;
}

// For each of `points` (where file systems are mounted), whether the file system there answers
// a statfs and a stat of its mount point (what any look at it begins with: a daemon half hung
// may answer the one and hold the other) within `deadlineMs` (Told::Kind::answered; a failed
// call is an answer too), or not, or was not asked. Asked by bounded children (askEachTold),
// each file system by one child at a time in all the user's programs (one still held on it
// from an earlier question is told as not answering at once, and not asked again): the wait is
// about one deadline for a few that do not answer, and bounded (`totalMs`, 0: the default)
// however many do not. The first `leading` points are the caller's own (see Asking::leading).
inline std::vector<Told> fileSystemsTold(const std::vector<std::string>& points,
                                         int deadlineMs = kFileSystemAnswerMs, int totalMs = 0,
                                         size_t leading = 0)
{
    Asking asking;
    asking.deadlineMs = deadlineMs;
    asking.totalMs = totalMs;
    asking.leading = leading;
    for (const std::string& point : points)
        asking.waitsOn.push_back(waitingOnFileSystem(point));
    return askEachTold(asking, points.size(), [&](size_t i, Reply&) {
        struct statfs fs {};
        ::statfs(points[i].c_str(), &fs);
        struct stat st {};
        ::stat(points[i].c_str(), &st);
    });
}

// For each of `points`, whether the file system there answers (see fileSystemsTold): one that
// was not asked counts as not answering.
inline std::vector<bool> fileSystemsAnswer(const std::vector<std::string>& points,
                                           int deadlineMs = kFileSystemAnswerMs)
{
    const std::vector<Told> told = fileSystemsTold(points, deadlineMs);
    std::vector<bool> answered(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        answered[i] = told[i].kind == Told::Kind::answered;
    return answered;
}

// Whether the file system mounted at `point` answers (see fileSystemsAnswer).
inline bool fileSystemAnswers(const std::string& point, int deadlineMs = kFileSystemAnswerMs)
{
    return fileSystemsAnswer({point}, deadlineMs).front();
}

} // namespace vexa::bounded
