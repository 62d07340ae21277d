#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/GameApp.h"
#include "app/InstanceRaise.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr u32 kTimeoutMs = 2000;

// A raw client, for requests the real one never sends.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    m_connected =
        ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawClient() { ::close(m_fd); }
  bool Connected() const { return m_connected; }
  void SendAndFinish(const std::string& bytes) {
    ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ::shutdown(m_fd, SHUT_WR);
  }
  // Everything the server writes until it closes the connection (or a second passes).
  std::string ReadToEnd() {
    std::string text;
    for (;;) {
      pollfd wait{m_fd, POLLIN, 0};
      if (::poll(&wait, 1, 1000) <= 0) return text + "<timeout>";
      char buffer[64];
      ssize_t got = ::read(m_fd, buffer, sizeof(buffer));
      if (got <= 0) return text;
      text.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

// A socket file with no one listening, as a crashed instance leaves it.
void MakeStaleSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

bool IsSocket(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

class InstanceRaiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_oldRuntime = old;
    std::string pattern = (fs::temp_directory_path() / "orb-raise-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    m_path = InstanceSocketPath(kInstanceMutexName);
  }
  void TearDown() override {
    if (m_oldRuntime) {
      setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }

  bool Listen(InstanceRaiseServer& server) {
    return server.Listen(m_path, [this] { ++m_raised; });
  }

  std::optional<std::string> m_oldRuntime;
  fs::path m_root;
  std::string m_path;
  std::atomic<int> m_raised{0};
};

TEST_F(InstanceRaiseTest, SocketLiesBesideTheLock) {
  EXPECT_EQ(m_path, (m_root / "VELDARIN_Quillet_MainGameSystem.sock").string());
  EXPECT_EQ(InstanceSocketPath("a/b c"), (m_root / "a_b_c.sock").string());
  // The shared /tmp is never used directly: the socket goes into the user's own folder there.
  std::string own = "/tmp/orb-" + std::to_string(::geteuid()) + "/x.sock";
  for (const char* runtime : {"relative", "/tmp", "/tmp/"}) {
    SCOPED_TRACE(runtime);
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    EXPECT_EQ(InstanceSocketPath("x"), own);
  }
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(InstanceSocketPath("x"), own);
}

TEST_F(InstanceRaiseTest, RequestReachesOnRaise) {
  InstanceRaiseServer server;
  ASSERT_TRUE(Listen(server));
  EXPECT_TRUE(server.Listening());
  EXPECT_TRUE(IsSocket(m_path));
  EXPECT_TRUE(AskFirstInstanceToRaise(m_path, kTimeoutMs));
  EXPECT_TRUE(AskFirstInstanceToRaise(m_path, kTimeoutMs));
  EXPECT_EQ(m_raised.load(), 2);
  server.Stop();
  EXPECT_FALSE(server.Listening());
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_path)));
  server.Stop();
  EXPECT_FALSE(AskFirstInstanceToRaise(m_path, kTimeoutMs));
}

TEST_F(InstanceRaiseTest, NoServerAnswersFalseQuickly) {
  auto start = Clock::now();
  EXPECT_FALSE(AskFirstInstanceToRaise(m_path, kTimeoutMs));
  MakeStaleSocket(m_path);
  EXPECT_FALSE(AskFirstInstanceToRaise(m_path, kTimeoutMs));
  // Missing or dead sockets fail at connect; neither may wait for the reply timeout.
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST_F(InstanceRaiseTest, StaleSocketIsReplacedButNothingElse) {
  MakeStaleSocket(m_path);
  {
    InstanceRaiseServer server;
    ASSERT_TRUE(Listen(server));
    EXPECT_TRUE(AskFirstInstanceToRaise(m_path, kTimeoutMs));
    EXPECT_EQ(m_raised.load(), 1);

    // A later instance replaced the file after this one lost its lock: Stop leaves it be.
    ASSERT_EQ(::unlink(m_path.c_str()), 0);
    MakeStaleSocket(m_path);
  }
  EXPECT_TRUE(IsSocket(m_path));

  // Something that is not a socket is not ours to delete.
  ASSERT_EQ(::unlink(m_path.c_str()), 0);
  { std::ofstream(m_path) << "keep"; }
  InstanceRaiseServer server;
  EXPECT_FALSE(Listen(server));
  std::ifstream kept(m_path);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
}

TEST_F(InstanceRaiseTest, GarbageIsIgnored) {
  InstanceRaiseServer server;
  ASSERT_TRUE(Listen(server));
  const std::vector<std::string> requests = {
      "",
      "raise",  // no line end
      "rais\n",
      "RAISE\n",
      "raise now\n",
      "raise\r\n",
      std::string("\0raise\n", 7),
      std::string(200, 'r'),
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(testing::PrintToString(request));
    RawClient client(m_path);
    ASSERT_TRUE(client.Connected());
    client.SendAndFinish(request);
    EXPECT_EQ(client.ReadToEnd(), "");
  }
  EXPECT_EQ(m_raised.load(), 0);
  // The server is still there for a proper request.
  EXPECT_TRUE(AskFirstInstanceToRaise(m_path, kTimeoutMs));
  EXPECT_EQ(m_raised.load(), 1);
}

TEST_F(InstanceRaiseTest, StopWithAClientConnectedIsPrompt) {
  InstanceRaiseServer server;
  ASSERT_TRUE(Listen(server));
  RawClient silent(m_path);
  ASSERT_TRUE(silent.Connected());
  // Let the server take the connection and start waiting for its request.
  std::this_thread::sleep_for(50ms);
  auto start = Clock::now();
  server.Stop();
  // Well under the server's wait for a request, which a Stop that did not wake it would sit out.
  EXPECT_LT(Clock::now() - start, 300ms);
  EXPECT_EQ(silent.ReadToEnd(), "");
  EXPECT_EQ(m_raised.load(), 0);
}

TEST_F(InstanceRaiseTest, FolderMustBeTheUsersAlone) {
  fs::path folder = m_root / "run";
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  std::string path = InstanceSocketPath("x");
  {
    // A missing folder is made, private.
    InstanceRaiseServer server;
    ASSERT_TRUE(server.Listen(path, [] {}));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(AskFirstInstanceToRaise(path, kTimeoutMs));
  }

  // Others can write there: neither side uses it.
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  InstanceRaiseServer server;
  EXPECT_FALSE(server.Listen(path, [] {}));
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_TRUE(server.Listen(path, [] {}));
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_FALSE(AskFirstInstanceToRaise(path, kTimeoutMs));
  server.Stop();
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);

  // A link in the folder's place is refused, wherever it points.
  fs::path link = m_root / "link";
  fs::create_directory_symlink(folder, link);
  setenv("XDG_RUNTIME_DIR", link.c_str(), 1);
  EXPECT_FALSE(server.Listen(InstanceSocketPath("x"), [] {}));

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  EXPECT_FALSE(server.Listen(path, [] {}));
  EXPECT_FALSE(AskFirstInstanceToRaise(path, kTimeoutMs));
}

TEST_F(InstanceRaiseTest, TooLongAPathIsRefused) {
  std::string path = m_root.string() + "/" + std::string(120, 'a') + ".sock";
  InstanceRaiseServer server;
  EXPECT_FALSE(server.Listen(path, [] {}));
  EXPECT_FALSE(AskFirstInstanceToRaise(path, kTimeoutMs));
}

}  // namespace
}  // namespace orb
