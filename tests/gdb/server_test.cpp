// The TCP server with real sockets: answers, clients that vanish mid-packet,
// floods, and the next client after one has gone.
#include "huectl/gdb/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fake_target.h"

namespace huectl::gdb::test {
namespace {

class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  }
  ~Client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Whatever has arrived after the server had its turns.
  std::string receive(Server& server, int rounds = 20) {
    std::string got;
    for (int i = 0; i < rounds; ++i) {
      server.poll(5);
      char buffer[65536];
      pollfd p{fd_, POLLIN, 0};
      while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
          closed_ = true;
          return got;
        }
        got.append(buffer, static_cast<size_t>(n));
      }
    }
    return got;
  }
  bool closedByServer() const { return closed_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

std::string packet(std::string_view body) { return frame(body); }

std::unique_ptr<Server> start(FakeTarget& target) {
  std::string error;
  auto server = Server::listen("127.0.0.1", 0, target, &error);
  EXPECT_TRUE(server) << error;
  return server;
}

TEST(Server, AnswersAClientAndTakesTheNextOneAfterItVanishes) {
  FakeTarget target;
  auto server = start(target);
  ASSERT_TRUE(server);
  EXPECT_NE(server->port(), 0);
  {
    Client c(server->port());
    c.send(packet("qAttached"));
    EXPECT_EQ(c.receive(*server), "+" + frame("1"));
    EXPECT_TRUE(server->connected());
    EXPECT_EQ(target.attaches, 1);
    c.send("$m20000000,");  // and gone in the middle of a packet
  }
  server->poll(5);
  server->poll(5);
  EXPECT_FALSE(server->connected());
  EXPECT_EQ(target.detaches, 1);
  Client next(server->port());
  next.send(packet("m20000000,2"));
  EXPECT_EQ(next.receive(*server), "+" + frame("0001"));
}

TEST(Server, AFloodWithoutPacketEndsNeitherGrowsNorHangs) {
  FakeTarget target;
  auto server = start(target);
  ASSERT_TRUE(server);
  Client c(server->port());
  c.receive(*server, 2);
  c.send("$");
  const std::string chunk(60000, 'a');
  for (int i = 0; i < 20; ++i) {
    c.send(chunk);
    server->poll(5);
  }
  c.send("#00");
  c.send(packet("qAttached"));
  EXPECT_EQ(c.receive(*server), "+" + frame("E22") + "+" + frame("1"));
}

TEST(Server, RunsTheTargetUntilAnInterruptArrives) {
  FakeTarget target;
  auto server = start(target);
  ASSERT_TRUE(server);
  Client c(server->port());
  c.send(packet("c"));
  EXPECT_EQ(c.receive(*server), "+");
  EXPECT_TRUE(server->targetRunning());
  EXPECT_GT(target.slices, 0);
  c.send("\x03");
  EXPECT_EQ(c.receive(*server), frame("T02thread:1;"));
  EXPECT_FALSE(server->targetRunning());
}

TEST(Server, KillAndDetachCloseTheConnection) {
  for (const char* command : {"k", "D"}) {
    FakeTarget target;
    auto server = start(target);
    ASSERT_TRUE(server);
    Client c(server->port());
    c.send(packet(command));
    c.receive(*server);
    EXPECT_TRUE(c.closedByServer()) << command;
    EXPECT_FALSE(server->connected()) << command;
    EXPECT_EQ(target.kills + target.detaches, 1) << command;
  }
}

TEST(Server, RefusesAnAddressThatIsNotOne) {
  FakeTarget target;
  std::string error;
  EXPECT_FALSE(Server::listen("localhost:x", 0, target, &error));
  EXPECT_NE(error.find("not an IPv4 address"), std::string::npos);
}

}  // namespace
}  // namespace huectl::gdb::test
