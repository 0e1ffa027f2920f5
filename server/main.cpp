#include "server/main.h"

#include <QApplication>
#include <QPointer>
#include <cstdio>
#include <filesystem>

#include "peerlink/link.h"
#include "peerlink/peer_net.h"
#include "platform/net_engine.h"
#include "platform/net_interfaces.h"
#include "platform/qt/qt_owner_loop.h"
#include "server/data/data_files.h"
#include "server/data/host_signal.h"
#include "server/data/request_file.h"
#include "server/globals.h"
#include "server/main_window.h"
#include "server/pages/page_table.h"
#include "server/peer_services.h"
#include "server/site_window.h"
#include "server/songlist/song_list_loader.h"
#include "server/web/web_site.h"
#include "server/windows/edit_users.h"
#include "server/windows/setup_window.h"
#include "server/windows/window_positions.h"

namespace quillmar::server {
namespace {

Status LoadSongList(const std::function<void(const std::string&)>& caption) {
  const std::shared_ptr<const ServerSettings> settings = CurrentSettings();
  const ServerSettings& s = *settings;
  Status read;
  auto list = songlist::LoadSongList(std::string_view(s.PREFBRANDS, sizeof s.PREFBRANDS),
                                     s.INCLUDEVNTQ,
                                     [&](std::string_view text) { caption(std::string(text)); }, &read);
  songlist::PublishSongList(std::move(list));
  data::DctKill();  // the loading thread's files
  return read;
}

// The account list: one at a time, brought to the front when it is open
// already. GUI thread.
void OpenAccounts(QPointer<EditUsersWindow>& open, const WindowPositions& positions) {
  if (open) {
    open->showNormal();
    open->raise();
    open->activateWindow();
    return;
  }
  auto* window = new EditUsersWindow(&positions);
  window->setAttribute(Qt::WA_DeleteOnClose);
  if (!window->Open()) {
    delete window;
    return;
  }
  open = window;
  window->show();
}

// The window with the web site, until the window closes.
// One write per line, so lines of several threads do not mix.
void WriteLogLineToTerminal(const LogLine& line) {
  std::string text = TerminalLogLine(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int RunWindow(NetEngine& engine, PeerServices& peers, Registry& registry, bool log_to_terminal) {
  WebSite site(engine, ServerPageTable());
  const std::shared_ptr<const ServerSettings> settings = CurrentSettings();
  site.server().suppress_error_messages = settings->DIAGMODE == 0;
  SiteListener listener(site);

  MainWindow::Parts parts;
  parts.web = &listener;
  parts.peers = &peers;
  parts.addresses = [] { return MachineAddresses(); };
  parts.load_song_list = LoadSongList;
  // Window positions are kept in the data folder.
  WindowPositions positions(data::GetDataPaths()->folder / WindowPositions::kFileName);
  QPointer<EditUsersWindow> accounts;
  parts.edit_users = [&](QWidget*) { OpenAccounts(accounts, positions); };
  parts.setup = [&](QWidget* owner) { RunSetup(owner, registry, &positions); };
  if (log_to_terminal) parts.echo_log = WriteLogLineToTerminal;
  // Every event loop ends with the window, a dialog's left open included:
  // the shutdown below then runs at once.
  parts.end_program = [] { QCoreApplication::exit(0); };
  MainWindow window(std::move(parts), settings->LISTENPORT, settings->DIAGMODE);
  JoinSiteToWindow(site, window);
  window.Open();
  site.CompleteSite();
  // Start-up opened the song book on this thread to prove it can be read;
  // the list is loaded through a connection of the loading thread.
  data::Files().SongList.Close();

  int code = QApplication::exec();
  delete accounts;  // an account list left open ends with the server
  site.Close();
  // Every request is in the request file by now. The host's signals still
  // waiting go out as far as its mailslot has room now and no further: a
  // host that said "'Remote1'" as it ends reads no more, and its server
  // must not linger. The host reads the requests at its next start.
  data::HostSignals().End();
  // The closed request file stands alone again, without its log.
  Status closed = data::RequestWriter().Close();
  if (!closed.ok()) {
    const std::string line = "Remote.tps keeps its write-ahead log: " + closed.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return code;
}

}  // namespace

int Main(const MainOptions& options) {
  NetEngine engine;
  engine.Start();
  // The peer link shares the engine thread with the web server.
  peerlink::LinkConfig config;
  config.registry = options.registry;
  config.engine = &engine;
  config.identity_under_hklm = options.identity_under_hklm;
  peerlink::PeerLink link(config);
  link.DLLStartUp();
  int code = 0;
  {
    peerlink::PeerNet net(link);
    QtOwnerLoop gui;
    std::error_code ec;
    ServerPeerServices peers(net, gui, std::filesystem::current_path(ec));
    code = RunWindow(engine, peers, *options.registry, options.log_to_terminal);
  }
  // The engine closes the link's sockets, then stops.
  link.NetCloseCallBackWindow();
  engine.Stop();
  return code;
}

}  // namespace quillmar::server
