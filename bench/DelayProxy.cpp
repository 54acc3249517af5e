// A TCP proxy that holds back every byte for a fixed time in each direction, for scripts/bench:
// it makes a server on the same machine look as far away as one on a network, so that the
// number of round trips a run costs shows in its time.
//
//   delay_proxy [--delay-ms MS] [--target PORT]
//
// Listens on a free port of 127.0.0.1 and prints "port PORT" once it accepts connections; each
// connection is forwarded to 127.0.0.1:TARGET (3050 unless given), every chunk delivered MS
// milliseconds (5 unless given) after it arrived, so a round trip costs twice MS. Runs until
// killed.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long before a chunk is due the forwarding stops sleeping.
constexpr auto SpinMargin = std::chrono::microseconds(500);

struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
};

// Both sockets of one forwarded connection, closed when both directions have ended.
struct Link {
    const int client;
    const int server;
    Link(int clientSocket, int serverSocket) : client(clientSocket), server(serverSocket) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() {
        close(client);
        close(server);
    }
};

void NoDelay(int socket) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool SendAll(int socket, const std::vector<char>& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Moves bytes from the client to the server or back, each chunk at its due time, until the
// sending side ends and everything read has been delivered; then ends the receiving side's input.
void Forward(std::shared_ptr<Link> link, bool toServer, Clock::duration delay) {
    const int from = toServer ? link->client : link->server;
    const int to = toServer ? link->server : link->client;
    std::deque<Chunk> pending;
    bool open = true;
    while (open || !pending.empty()) {
        // Waits for input, or until the first pending chunk is nearly due, then polls without
        // waiting until it is: waking from a sleep costs a few hundred microseconds, which would
        // add up over the thousands of trips of a run.
        timespec wait{};
        if (!pending.empty()) {
            const auto left = pending.front().due - Clock::now() - SpinMargin;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::max<Clock::duration>(Clock::duration::zero(), left))
                                .count();
            wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        pollfd reading{from, POLLIN, 0};
        const int ready = ppoll(&reading, open ? 1 : 0, pending.empty() ? nullptr : &wait, nullptr);
        if (ready > 0 && (reading.revents & (POLLIN | POLLHUP | POLLERR))) {
            std::vector<char> bytes(65536);
            const ssize_t n = recv(from, bytes.data(), bytes.size(), 0);
            if (n <= 0) {
                open = false;
            } else {
                bytes.resize(static_cast<std::size_t>(n));
                pending.push_back({Clock::now() + delay, std::move(bytes)});
            }
        }
        while (!pending.empty() && pending.front().due <= Clock::now()) {
            if (!SendAll(to, pending.front().bytes))
                return;
            pending.pop_front();
        }
    }
    shutdown(to, SHUT_WR);
}

int Listen(sockaddr_in& address) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("delay_proxy: listen");
        std::exit(1);
    }
    return listener;
}

int ConnectTarget(int port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<uint16_t>(port));
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    if (server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0)
        return server;
    if (server >= 0)
        close(server);
    return -1;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: delay_proxy [--delay-ms MS] [--target PORT]\n");
    std::exit(2);
}

int NumberAfter(char** argv, int& i, int argc) {
    if (i + 1 >= argc)
        Usage();
    return std::atoi(argv[++i]);
}

} // namespace

int main(int argc, char** argv) {
    int delayMs = 5;
    int targetPort = 3050;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--delay-ms"))
            delayMs = NumberAfter(argv, i, argc);
        else if (!std::strcmp(argv[i], "--target"))
            targetPort = NumberAfter(argv, i, argc);
        else
            Usage();
    }
    // The forwarding threads inherit this: wake-ups at the due time, not up to 50 µs later.
    prctl(PR_SET_TIMERSLACK, 1);
    sockaddr_in address{};
    const int listener = Listen(address);
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const Clock::duration delay = std::chrono::milliseconds(delayMs);
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        const int server = ConnectTarget(targetPort);
        if (server < 0) {
            close(client);
            continue;
        }
        NoDelay(client);
        NoDelay(server);
        auto link = std::make_shared<Link>(client, server);
        std::thread(Forward, link, true, delay).detach();
        std::thread(Forward, link, false, delay).detach();
    }
}
