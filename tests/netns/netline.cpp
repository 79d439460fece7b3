// The line: a Linux program (built for the host, not for Windows) that joins two network namespaces through a TUN
// device in each, carrying their IPv4 packets with a one-way delay, jitter and seeded random loss, so network tests
// run over the kernel's own TCP and UDP on a link that behaves like a distant one. scripts/netns-link.sh starts it.
//
//     netline NETNS_A DEV_A NETNS_B DEV_B [-d MS] [-j MS] [-l PERCENT] [-b N] [-s SEED] [-q N] [-o PID]
//
//   -d MS       one-way delay each way (default 0)
//   -j MS       jitter: each packet's delay drawn from delay +- MS; packets keep their order (default 0)
//   -l PERCENT  the chance that a packet starts a loss (default 0; fractions allowed)
//   -b N        a loss takes N packets in a row, the one that started it first (default 1)
//   -s SEED     the random seed; each way draws from its own stream, so one way's drops depend only on its own
//               packets (default 1)
//   -q N        the most packets waiting each way; one arriving at a full queue is dropped and counted (default 4096)
//   -o PID      ends as on SIGTERM once process PID has ended (a test killed outright leaves no line running)
//
// NETNS_A and NETNS_B are namespace files (/run/netns/NAME); each device is made inside its namespace and goes when
// the line ends. "netline: ready" is printed once both exist; on SIGTERM or SIGINT the line prints what it carried
// and dropped each way and exits 0. Exit status 77: this machine has no TUN or may not make one (the caller skips).
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

namespace {

constexpr int kSkipStatus = 77;
constexpr size_t kPacketMax = 65536;

volatile sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};  // written by the signal handler so that poll returns at once

void OnStop(int) {
    g_stop = 1;
    const char byte = 0;
    ssize_t ignored = write(g_wake[1], &byte, 1);
    (void)ignored;
}

int64_t NowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

// splitmix64: small, and the same numbers on every machine for a seed.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // 0 <= result < n
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }

private:
    uint64_t state_;
};

struct Settings {
    int64_t delayUs = 0;
    int64_t jitterUs = 0;
    uint32_t lossPerMillion = 0;
    int burst = 1;
    uint64_t seed = 1;
    size_t queueCap = 4096;
    pid_t owner = 0;
};

struct Packet {
    int64_t dueUs;
    std::vector<uint8_t> bytes;
};

// One way of the line: packets read from `from`, held until due, written to `to`.
class Way {
public:
    Way(const char* name, int from, int to, const Settings& settings, uint64_t stream)
        : name_(name), from_(from), to_(to), settings_(settings), random_(settings.seed * 2 + stream) {}

    // Reads every packet waiting on `from`; false on a read error other than "nothing more".
    bool takeIn(int64_t now) {
        uint8_t buffer[kPacketMax];
        for (;;) {
            const ssize_t got = read(from_, buffer, sizeof(buffer));
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR) return true;
                fprintf(stderr, "netline: reading %s: %s\n", name_, strerror(errno));
                return false;
            }
            if (got == 0) return true;
            // IPv4 alone: what the kernel says of its own accord on a new link (IPv6's solicitations) would take
            // the loss draws meant for the test's packets.
            if ((buffer[0] >> 4) != 4) {
                ++notIpv4_;
                continue;
            }
            if (burstLeft_ == 0 && random_.below(1000000) < settings_.lossPerMillion) burstLeft_ = settings_.burst;
            if (burstLeft_ > 0) {
                --burstLeft_;
                ++lost_;
                continue;
            }
            if (queue_.size() >= settings_.queueCap) {
                ++overCap_;
                continue;
            }
            int64_t delay = settings_.delayUs;
            if (settings_.jitterUs > 0) delay += (int64_t)random_.below(2 * settings_.jitterUs + 1) - settings_.jitterUs;
            if (delay < 0) delay = 0;
            int64_t due = now + delay;
            // Jitter never reorders: a packet leaves no sooner than the one before it.
            if (!queue_.empty() && due < queue_.back().dueUs) due = queue_.back().dueUs;
            queue_.push_back(Packet{due, std::vector<uint8_t>(buffer, buffer + got)});
        }
    }

    // Writes every packet that is due.
    void giveOut(int64_t now) {
        while (!queue_.empty() && queue_.front().dueUs <= now) {
            const std::vector<uint8_t>& bytes = queue_.front().bytes;
            if (write(to_, bytes.data(), bytes.size()) == (ssize_t)bytes.size()) {
                ++carried_;
                carriedBytes_ += bytes.size();
            } else {
                ++refused_;  // the other device is down or its queue full: the packet is lost there
            }
            queue_.pop_front();
        }
    }

    // Microseconds until the next packet is due (-1: none waits).
    int64_t untilNext(int64_t now) const {
        if (queue_.empty()) return -1;
        return queue_.front().dueUs > now ? queue_.front().dueUs - now : 0;
    }

    void report() const {
        printf("netline: %s carried %llu packets %llu bytes, lost %llu, over the cap %llu, refused %llu, "
               "not IPv4 %llu\n",
               name_, (unsigned long long)carried_, (unsigned long long)carriedBytes_, (unsigned long long)lost_,
               (unsigned long long)overCap_, (unsigned long long)refused_, (unsigned long long)notIpv4_);
    }

private:
    const char* name_;
    int from_;
    int to_;
    const Settings& settings_;
    Random random_;
    std::deque<Packet> queue_;
    int burstLeft_ = 0;
    uint64_t carried_ = 0, carriedBytes_ = 0, lost_ = 0, overCap_ = 0, refused_ = 0, notIpv4_ = 0;
};

// A TUN device named `device` made inside the namespace `netnsPath`; its descriptor, or -1 (with `skip` set when
// the machine cannot, rather than the arguments being wrong).
int OpenTun(const char* netnsPath, const char* device, bool& skip) {
    const int ns = open(netnsPath, O_RDONLY | O_CLOEXEC);
    if (ns < 0) {
        fprintf(stderr, "netline: cannot open the namespace %s: %s\n", netnsPath, strerror(errno));
        return -1;
    }
    if (setns(ns, CLONE_NEWNET) != 0) {
        fprintf(stderr, "netline: cannot enter the namespace %s: %s\n", netnsPath, strerror(errno));
        skip = errno == EPERM;
        close(ns);
        return -1;
    }
    close(ns);
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "netline: cannot open /dev/net/tun: %s\n", strerror(errno));
        skip = errno == ENOENT || errno == ENODEV || errno == ENXIO || errno == EPERM || errno == EACCES;
        return -1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (strlen(device) >= sizeof(request.ifr_name)) {
        fprintf(stderr, "netline: the device name %s is too long\n", device);
        close(fd);
        return -1;
    }
    strncpy(request.ifr_name, device, sizeof(request.ifr_name) - 1);
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        fprintf(stderr, "netline: cannot make the TUN device %s in %s: %s\n", device, netnsPath, strerror(errno));
        skip = errno == EPERM;
        close(fd);
        return -1;
    }
    return fd;
}

bool ParseNumber(const char* text, double low, double high, double& out) {
    char* end = nullptr;
    errno = 0;
    const double value = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(value >= low && value <= high)) return false;
    out = value;
    return true;
}

int Usage() {
    fprintf(stderr, "usage: netline NETNS_A DEV_A NETNS_B DEV_B [-d MS] [-j MS] [-l PERCENT] [-b N] [-s SEED] "
                    "[-q N] [-o PID]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Usage();
    Settings settings;
    for (int i = 5; i < argc; i += 2) {
        const std::string option = argv[i];
        double value = 0;
        const bool known = option == "-d" || option == "-j" || option == "-l" || option == "-b" || option == "-s" ||
                           option == "-q" || option == "-o";
        if (!known || i + 1 >= argc) return Usage();
        const double high = option == "-l" ? 100 : option == "-s" ? 4294967295.0 : option == "-o" ? 4194304 : 1000000;
        const double low = option == "-b" || option == "-q" || option == "-o" ? 1 : 0;
        if (!ParseNumber(argv[i + 1], low, high, value)) {
            fprintf(stderr, "netline: %s takes a number from %g to %g, not %s\n", option.c_str(), low, high,
                    argv[i + 1]);
            return 2;
        }
        if (option == "-d") settings.delayUs = (int64_t)(value * 1000);
        if (option == "-j") settings.jitterUs = (int64_t)(value * 1000);
        if (option == "-l") settings.lossPerMillion = (uint32_t)(value * 10000 + 0.5);
        if (option == "-b") settings.burst = (int)value;
        if (option == "-s") settings.seed = (uint64_t)value;
        if (option == "-q") settings.queueCap = (size_t)value;
        if (option == "-o") settings.owner = (pid_t)value;
    }

    if (pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    bool skip = false;
    const int a = OpenTun(argv[1], argv[2], skip);
    const int b = a >= 0 ? OpenTun(argv[3], argv[4], skip) : -1;
    // Back in the namespace the line started in: it holds nothing of its own in the others but the devices.
    if (home >= 0) {
        if (setns(home, CLONE_NEWNET) != 0) fprintf(stderr, "netline: cannot go back to its namespace\n");
        close(home);
    }
    if (a < 0 || b < 0) return skip ? kSkipStatus : 1;
    printf("netline: ready\n");
    fflush(stdout);

    Way ab("a>b", a, b, settings, 0);
    Way ba("b>a", b, a, settings, 1);
    int status = 0;
    while (!g_stop) {
        int64_t now = NowUs();
        int64_t wait = -1;
        for (const Way* way : {&ab, &ba}) {
            const int64_t until = way->untilNext(now);
            if (until >= 0 && (wait < 0 || until < wait)) wait = until;
        }
        pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        // Rounded up: a packet is never given out before it is due. With an owner, a look at it every second.
        int timeoutMs = wait < 0 ? -1 : (int)((wait + 999) / 1000);
        if (settings.owner > 0) {
            if (kill(settings.owner, 0) != 0 && errno == ESRCH) {
                fprintf(stderr, "netline: its owner (process %d) has ended\n", (int)settings.owner);
                break;
            }
            if (timeoutMs < 0 || timeoutMs > 1000) timeoutMs = 1000;
        }
        if (poll(fds, 3, timeoutMs) < 0 && errno != EINTR) {
            fprintf(stderr, "netline: poll: %s\n", strerror(errno));
            status = 1;
            break;
        }
        now = NowUs();
        if (((fds[0].revents & POLLIN) && !ab.takeIn(now)) || ((fds[1].revents & POLLIN) && !ba.takeIn(now))) {
            status = 1;
            break;
        }
        if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP | POLLNVAL)) {
            fprintf(stderr, "netline: a device went away\n");
            status = 1;
            break;
        }
        ab.giveOut(now);
        ba.giveOut(now);
    }
    ab.report();
    ba.report();
    fflush(stdout);
    close(a);
    close(b);
    return status;
}
