// osascript stand-in: accepts exactly
//   osascript -e 'do shell script "<command>" with administrator privileges'
// undoes the string-literal escaping (\\ and \") and runs the command with /bin/sh -c when it
// already runs as root. It never asks for administrator rights itself: a normal user's
// privileged steps go through pkexec with their own narrow root-owned helpers and polkit
// actions, never through a root shell. Anything else is refused, so this helper cannot be used
// to run arbitrary scripts.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kPrefix = "do shell script \"";
constexpr const char* kSuffix = "\" with administrator privileges";

int usage(const char* why)
{
    std::fprintf(stderr, "osascript: %s\n", why);
    std::fprintf(stderr, "usage: osascript -e 'do shell script \"<command>\" with administrator "
                         "privileges'\n");
    return 2;
}

// Returns the command inside the literal, or nothing when the script is not of the one
// accepted shape or holds an escape other than \\ and \".
std::optional<std::string> extractCommand(const std::string& script)
{
    const std::string prefix = kPrefix;
    const std::string suffix = kSuffix;
    if (script.size() < prefix.size() + suffix.size() ||
        script.compare(0, prefix.size(), prefix) != 0 ||
        script.compare(script.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string body =
        script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    std::string command;
    command.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"')
            return std::nullopt; // an unescaped quote would end the literal early
        if (c != '\\') {
            command += c;
            continue;
        }
        if (i + 1 >= body.size())
            return std::nullopt;
        const char next = body[++i];
        if (next != '\\' && next != '"')
            return std::nullopt;
        command += next;
    }
    if (command.empty() || command.find('\0') != std::string::npos)
        return std::nullopt;
    return command;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "-e") != 0)
        return usage("expected exactly -e and one script");
    const auto command = extractCommand(argv[2]);
    if (!command)
        return usage("only 'do shell script \"...\" with administrator privileges' is supported");

    // The elevated shell gets a fixed, minimal environment: nothing of the caller's leaks in.
    static char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static char lang[] = "LC_ALL=C";
    char* env[] = {path, lang, nullptr};

    if (geteuid() != 0) {
        std::fprintf(stderr, "osascript: administrator rights are needed: this runs only as "
                             "root\n");
        return 1;
    }
    const char* args[] = {"/bin/sh", "-c", command->c_str(), nullptr};
    execve("/bin/sh", const_cast<char* const*>(args), env);
    std::fprintf(stderr, "osascript: cannot run /bin/sh: %s\n", std::strerror(errno));
    return 1;
}
