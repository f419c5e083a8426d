// vexadisk-nvme-health: prints the SMART / Health Information log page (log 02h, 512 bytes) of
// one NVMe controller as 1024 lower-case hex digits and a line break.
//
//   vexadisk-nvme-health /dev/nvme<N>
//
// It runs as root through pkexec (policy action com.corvanton.vexadisk.nvme-health) and does
// nothing else: the argument must name a controller's character device exactly (/dev/nvme0,
// not a namespace, partition or any other path), and that node must be the device the kernel
// lists as that controller. Exit status: 0 printed, 1 the page could not be read, 2 usage.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/nvme_ioctl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int kPageSize = 512;

int fail(int code, const std::string& why)
{
    std::fprintf(stderr, "vexadisk-nvme-health: %s\n", why.c_str());
    return code;
}

// "nvme<digits>" after "/dev/", nothing more.
bool isControllerNode(const std::string& node, std::string& name)
{
    const std::string prefix = "/dev/nvme";
    if (node.rfind(prefix, 0) != 0 || node.size() == prefix.size() ||
        node.size() > prefix.size() + 4)
        return false;
    for (size_t i = prefix.size(); i < node.size(); ++i)
        if (node[i] < '0' || node[i] > '9')
            return false;
    name = node.substr(5);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string name;
    if (argc != 2 || !isControllerNode(argv[1], name))
        return fail(2, "usage: vexadisk-nvme-health /dev/nvme<N>");
    const std::string node = argv[1];
    const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return fail(1, node + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return fail(1, node + " is not a character device");
    std::ifstream dev("/sys/class/nvme/" + name + "/dev");
    std::string expected;
    std::getline(dev, expected);
    if (expected != std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)))
        return fail(1, node + " is not the NVMe controller " + name);

    unsigned char page[kPageSize] = {};
    nvme_admin_cmd command;
    std::memset(&command, 0, sizeof command);
    command.opcode = 0x02;     // Get Log Page
    command.nsid = 0xFFFFFFFF; // the controller as a whole
    command.addr = reinterpret_cast<unsigned long long>(page);
    command.data_len = kPageSize;
    command.cdw10 = ((kPageSize / 4 - 1) << 16) | 0x02; // dwords minus one; log 02h
    if (ioctl(fd, NVME_IOCTL_ADMIN_CMD, &command) != 0)
        return fail(1, node + ": the health log could not be read: " + std::strerror(errno));
    close(fd);
    char hex[kPageSize * 2 + 2];
    for (int i = 0; i < kPageSize; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", page[i]);
    hex[kPageSize * 2] = '\n';
    hex[kPageSize * 2 + 1] = '\0';
    return std::fputs(hex, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
