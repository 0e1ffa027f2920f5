#include "tools/standin/host_session.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/calendar.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "common/records/layouts.h"

namespace quillmar::standin {
namespace {

// A text field as one quoted token of the line: quotes and backslashes
// escaped, and control characters (the C0 ones, DEL and the bytes that
// Windows-1252 leaves undefined) written as \xNN, so that whatever a
// record holds, a request stays one line.
std::string Quoted(std::string_view cp1252) {
  std::string out = "\"";
  for (char c : Clip(cp1252)) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      out += escaped;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += Cp1252ToUtf8(std::string_view(&c, 1));
  }
  return out + "\"";
}

}  // namespace

std::string RequestLine(const void* remote_record) {
  data::RemoteRecord r;
  std::memcpy(&r, remote_record, sizeof r);
  std::ostringstream line;
  line << "REQUEST time=" << FormatTime(UnpackTime(r.TIMEIN)) << " name=" << Quoted(FieldText(r.NAME))
       << " songnumber=" << r.SONGNUMBER << " title=" << Quoted(FieldText(r.TITLE))
       << " artist=" << Quoted(FieldText(r.ARTIST)) << " key=" << r.KEYCHANGE;
  return line.str();
}

RequestConsumer::RequestConsumer(std::filesystem::path request_file)
    : path_(std::move(request_file)), file_(data::kRemoteLayout) {}

Status RequestConsumer::Consume(std::ostream& out, int* consumed) {
  *consumed = 0;
  if (Status s = file_.KeepOpen(path_, Access::ReadWrite, Create::No); !s.ok()) return s;
  // One transaction for the whole round: the server's writes wait for one
  // commit rather than one for every record, and a line is printed only for
  // a request that has really left the file. The server waits while the
  // round holds the file, so the round reads the records in one walk and
  // deletes them with one statement.
  Status s = file_.BeginBatch();
  if (!s.ok()) return s;
  std::vector<std::string> lines;
  data::RemoteRecord r;
  s = file_.Set(Query{{}, "KTIMEIN"});
  while (s.ok()) {
    s = file_.Next(&r);
    if (s.ok()) lines.push_back(RequestLine(&r));
  }
  if (s.Is(FileError::kNoRecord)) s = lines.empty() ? Status::Ok() : file_.DeleteAll();
  if (s.ok()) s = file_.CommitBatch();
  if (!s.ok()) {
    file_.RollbackBatch();
    return s;
  }
  for (const std::string& line : lines) out << line << '\n';
  out.flush();
  *consumed = static_cast<int>(lines.size());
  return Status::Ok();
}

Status ConsumeRequests(const std::filesystem::path& request_file, std::ostream& out, int* consumed) {
  return RequestConsumer(request_file).Consume(out, consumed);
}

HostSession::~HostSession() {
  if (pid_ > 0 && exit_status_ < 0) {
    ::kill(pid_, SIGTERM);
    WaitForServer(5000);
  }
}

Status HostSession::Start(const std::filesystem::path& server, const std::filesystem::path& folder,
                          const std::vector<std::string>& args) {
  folder_ = folder;
  requests_.emplace(folder / data::kRemoteFileName);
  Status s = velmora1_.Create("'Velmora1'");
  if (!s.ok()) return s;
  std::vector<std::string> argv_store{server.string(), "/fromvm"};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  const pid_t host = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) return Status::System(errno, std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // The server ends with its stand-in host, also when the host is killed
    // (a test stopped at its time limit) and cannot end it itself.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != host) _exit(125);
    if (::chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::fprintf(stderr, "Unable to start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  return Status::Ok();
}

Status HostSession::Poll(std::ostream& out, int* consumed) {
  *consumed = 0;
  bool signalled = false;
  while (velmora1_.Check()) signalled = true;
  if (!signalled || !requests_) return Status::Ok();
  return requests_->Consume(out, consumed);
}

Status HostSession::StopRequests() { return MailslotSend("'Remote2'", ""); }

Status HostSession::EndServer() {
  requests_.reset();
  return MailslotSend("'Remote1'", "");
}

bool HostSession::ServerRunning() {
  if (pid_ <= 0 || exit_status_ >= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

int HostSession::WaitForServer(int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    if (!ServerRunning()) return exit_status_;
    ::usleep(10'000);
  }
  return -1;
}

}  // namespace quillmar::standin
