// The internet road of the chat: the browser sign-in, the sign-in with an
// identity token, the internet thread that drains the job queue and polls the
// current room, joining a match by code, and forgetting the session. All
// strings and queues live under g_chat_mutex, which is never held across an
// exchange with the service; the state and running flags are atomics.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_sync.h"
#include "shell/json_mini.h"
#include "shell/quindral_math.h"
#include "social/desktop_chat.h"
#include "social/desktop_chat_internet_private.h"
#include "social/desktop_chat_private.h"
#include "social/netplay.h"

namespace {

// One queued request for the internet thread. Send and report use room and text, nick only text,
// match and logout neither. InternetEnqueue keeps room within 0..3, which RunSendAnswer relies on
// when it indexes g_room_messages.
struct InternetJob {
  int kind = kInternetJobLogout;
  int room = 0;
  std::string text;
};

// Jobs beyond this wait nowhere: a service that stopped answering must not
// make the queue grow without end while the player keeps typing.
constexpr size_t kInternetMaxJobs = 64;
constexpr const char* kSessionFile = "Config/chat_session.bin";
constexpr const char* kIgnoredFile = "Config/chat_ignored.txt";

// Tag from the service's last answer; empty while signed out, and also after a resumed session
// until its first successful poll.
std::string g_inet_tag;
std::string g_inet_match_code;
std::deque<InternetJob> g_inet_jobs;
// Per room, the sequence number of the last poll answer, sent back with the next poll; 0 before
// the first one and after a sign-out.
int64_t g_inet_since[4] = {0, 0, 0, 0};
// False until a room's first successful poll. It tells the room's history, where own lines are
// wanted, from later polls, where they are already on screen.
bool g_inet_room_loaded[4] = {false, false, false, false};
bool g_inet_ignored_loaded = false;
// Ends a pending browser sign-in and silences its failure note; lowered again when the next
// sign-in starts.
std::atomic<bool> g_inet_login_cancel{false};

std::condition_variable g_inet_wake;
std::mutex g_inet_wake_mutex;
// Guarded by g_inet_wake_mutex. It remembers a wake that arrives while the thread is busy, so the
// next wait returns at once instead of losing it.
bool g_inet_wake_flag = false;

// Thread handles: started and joined on the main thread (or the self-test's),
// never from the threads themselves.
std::mutex g_inet_threads_mutex;
std::thread g_inet_thread;
std::thread g_inet_login_thread;
std::thread g_inet_join_thread;
// 0 no join yet, 1 waiting for the answer, 2 joined, 3 failed.
std::atomic<int> g_inet_join_state{0};

// Set when an exchange failed without an answer (the service is down or
// does not answer in time); cleared by the next answered exchange. While it
// is set, queued jobs fail at once instead of each waiting its own time-out.
std::atomic<bool> g_inet_down{false};

void WakeInternetThread() {
  {
    // Taken so that the flag cannot change between the waiter's test of it and its going to sleep;
    // the notification would then be missed.
    std::lock_guard<std::mutex> lock(g_inet_wake_mutex);
    g_inet_wake_flag = true;
  }
  g_inet_wake.notify_all();
}

// Forgets the session in memory and on disk; the match code stays.
void InternetForgetSession() {
  // An empty secret stands for no session: InternetResumeFromStoredSession starts the thread only
  // for a non-empty one.
  CloudSyncSaveSecret(kSessionFile, "");
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  g_inet_session.clear();
  g_inet_tag.clear();
  g_inet_jobs.clear();
  // Back to the first-load state, so that the next sign-in fetches each room's history from the
  // beginning again.
  for (int r = 0; r < 4; ++r) {
    g_inet_room_loaded[r] = false;
    g_inet_since[r] = 0;
  }
  ChatRemoveInternetPeersLocked();
}

// Runs on the internet thread itself, so it cannot join it. The thread leaves its loop once
// g_inet_running is false, and its handle stays joinable until the next start or stop joins it.
void InternetSignedOut(const char* note) {
  // The note first: whoever sees the signed-out state also finds why.
  if (note) ChatSystemNote(note);
  InternetForgetSession();
  g_inet_state = 0;
  // Lowered last: until then InternetStartThread and DesktopChatInternetLogin refuse, so neither
  // starts a thread while the old session is still being erased.
  g_inet_running = false;
}

const char* SessionEndedNote() {
  return Tr("Sua sessao acabou. Digite /entrar para voltar.", "Your session ended. Type /login to come back.");
}

// One "/v1/poll" of the current room.
void InternetPoll() {
  // Read once and used throughout: if the player changes rooms during the exchange, the answer
  // still goes to the room it was asked for.
  const int room = DesktopChatGetRoom();
  const LobbyPresencePeer own = BuildLocalPresence();
  int64_t since = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    since = g_inet_since[room];
  }
  int status = 0;
  JsonValue answer;
  const bool answered = InternetCall("/v1/poll", InternetBodyPoll(room, since, own.status, own.game), status, answer);
  // Status 0 means that no answer came. The poll does not look at g_inet_down before calling, so
  // it is the exchange that finds out when the service is back and lets queued jobs through again.
  g_inet_down = status == 0;
  if (status == 401) {
    InternetSignedOut(SessionEndedNote());
    return;
  }
  if (!answered || status != 200) {
    // The thread keeps running in state 4 and polls again after its next wait, so a passing outage
    // needs no new sign-in.
    g_inet_state = 4;
    return;
  }
  g_inet_state = 3;
  const InternetPollAnswer poll = InternetReadPollAnswer(answer);
  const std::string tag = poll.tag;
  const int64_t now = ChatNow();
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    g_inet_tag = tag;
    // Must be read before the flag is set on the next line, or the history's own lines would be
    // dropped as already shown.
    const bool first_load = !g_inet_room_loaded[room];
    g_inet_room_loaded[room] = true;
    g_inet_since[room] = poll.seq;
    for (const InternetPollMessage& m : poll.messages) {
      LiveChatMessage msg;
      msg.sender = DesktopChatSanitizeText(m.sender, 40);
      msg.text = DesktopChatSanitizeText(m.text, 200);
      msg.timestamp = m.at;
      msg.host_port = 55435;
      // The sender is tested after sanitizing, so a name made only of dropped characters counts as
      // empty and its message is skipped.
      if (msg.sender.empty() || g_inet_ignored.count(msg.sender)) continue;
      msg.is_own = msg.sender == tag;
      // Own lines were shown when typed; only the room's history brings them.
      if (msg.is_own && !first_load) continue;
      if (SameMessageOtherRoadLocked(room, msg, now)) continue;
      AppendRoomMessageLocked(room, msg);
    }
  }
  for (const InternetPollPeer& p : poll.online) {
    // host_ip is left empty, which marks the record as an internet peer with no address to connect
    // to.
    LobbyPresencePeer peer;
    peer.tag = DesktopChatSanitizeText(p.tag, 40);
    if (peer.tag.empty() || peer.tag == tag) continue;
    {
      // Held only for the look-up in the ignored set; DesktopChatRegisterPeerPresence below is
      // called without it.
      std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
      if (g_inet_ignored.count(peer.tag)) continue;
    }
    peer.game = DesktopChatSanitizeText(p.game, 64);
    peer.status = p.status;
    peer.port = 55435;
    DesktopChatRegisterPeerPresence(peer);
  }
}

void RunSendAnswer(const InternetJob& job, const JsonValue& answer) {
  const std::string accepted = DesktopChatSanitizeText(InternetJsonString(answer, "text"), 200);
  // An answer without usable text leaves the typed line as it stands.
  if (accepted.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  // Only the player's own line, as it was typed and shown, takes the
  // service's version; a same-texted line of someone else stays untouched.
  auto& list = g_room_messages[job.room];
  // Searched from the newest line backwards and stopped at the first match, so of several equal
  // lines one answer changes just one. A line with a host address or an invitation is passed over
  // even when text and sender agree.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->text != job.text || it->sender != g_nickname || !it->host_ip.empty() || !it->game_challenge.empty())
      continue;
    it->text = accepted;
    break;
  }
}

void RunMatchAnswer(const JsonValue& answer) {
  const std::string code = InternetJsonString(answer, "code");
  const std::string ticket = InternetJsonString(answer, "ticket");
  const int64_t port = InternetJsonInt(answer, "relay_port");
  // The port is checked as a 64-bit number before it is narrowed to int, and the relay is started
  // only when code, ticket and port are all usable. A malformed answer and a relay that does not
  // start end in the same note below.
  if (!code.empty() && !ticket.empty() && port > 0 && port <= 65535 &&
      NetplayStartRelay(true, InternetServerHost().c_str(), (int)port, ticket.c_str())) {
    // The code and the note that shows it appear together: whoever sees the
    // code can also read it in the room.
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    g_inet_match_code = code;
    ChatSystemNote(std::string(Tr("Seu codigo de partida: ", "Your match code: ")) + code +
                   Tr(". Passe so para quem voce confia; esse jogador digita o codigo no chat. Vale uma vez, e so "
                      "voce o ve aqui. Seu IP nao e revelado. Voz nao funciona pela internet.",
                      ". Give it only to someone you trust; they type it in the chat. It works once, and only you "
                      "see it here. Your IP is not revealed. Voice does not work over the internet."));
    return;
  }
  ChatSystemNote(Tr("Nao deu para criar a partida agora.", "Could not create the match right now."));
}

void RunNickAnswer(const JsonValue& answer) {
  const std::string session = InternetJsonString(answer, "session");
  // The service may hand out a new session along with the new name. It is then stored on disk and
  // in memory; without one the current session stays in use.
  if (!session.empty()) CloudSyncSaveSecret(kSessionFile, session);
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  g_inet_tag = InternetJsonString(answer, "tag");
  if (!session.empty()) g_inet_session = session;
}

// Makes at most one exchange for the job, handles the statuses common to the kinds, then the
// kind's own answer. The job has already left the queue and is not put back, so after a failure
// the player has to repeat it.
void InternetRunJob(const InternetJob& job) {
  // The logout request is the starting value, so a kind the switch does not know is sent as a
  // logout; kind is folded the same way further down.
  const char* path = "/v1/logout";
  std::string body = "{}";
  switch (job.kind) {
    case kInternetJobSend: path = "/v1/send"; body = InternetBodySend(job.room, job.text); break;
    case kInternetJobMatch: path = "/v1/match"; break;
    case kInternetJobReport: path = "/v1/report"; body = InternetBodyReport(job.room, job.text); break;
    case kInternetJobNick: path = "/v1/nick"; body = InternetBodyNick(job.text); break;
    default: break;
  }
  int status = 0;
  JsonValue answer;
  bool answered = false;
  // With the service known to be down the call is skipped, status stays 0 and the job goes
  // straight to the no-answer handling. A full queue of 64 jobs then fails at once rather than
  // after 64 time-outs.
  if (!g_inet_down) {
    answered = InternetCall(path, body, status, answer);
    g_inet_down = status == 0;
  }
  // The range test relies on the send, match, report and nick constants lying between
  // kInternetJobSend and kInternetJobNick, with logout outside.
  const int kind = job.kind >= kInternetJobSend && job.kind <= kInternetJobNick ? job.kind : kInternetJobLogout;
  // Comes before the status checks: a logout forgets the local session whatever the service
  // answered, even nothing, and a 401 to it does not produce the session-ended note. Jobs queued
  // behind it are dropped with the session.
  if (kind == kInternetJobLogout) {
    InternetSignedOut(Tr("Voce saiu da internet. O chat segue na sua rede.",
                         "You left the internet rooms. Chat continues on your network."));
    return;
  }
  if (status == 401) {
    InternetSignedOut(SessionEndedNote());
    return;
  }
  if (status == 422) {
    ChatSystemNote(Tr("A moderacao barrou sua ultima mensagem: ela nao foi enviada.",
                      "Moderation stopped your last message: it was not sent."));
    return;
  }
  if (status == 503) {
    ChatSystemNote(kind == kInternetJobMatch
                       ? Tr("Partidas pela internet estao pausadas agora.",
                            "Matches over the internet are paused right now.")
                       : Tr("As salas da internet estao pausadas agora.", "The internet rooms are paused right now."));
    return;
  }
  if (status == 429) {
    ChatSystemNote(Tr("Devagar: muitas mensagens em pouco tempo. A ultima nao foi enviada.",
                      "Slow down: too many messages. The last one was not sent."));
    return;
  }
  // The service did not answer at all: the status line says so at once, and
  // the jobs behind this one fail fast until an exchange is answered again.
  if (status == 0) g_inet_state = 4;
  // A name change is the one kind that passes here unanswered, without a note; its case below
  // therefore tests answered again.
  if (!answered && kind != kInternetJobNick) {
    ChatSystemNote(Tr("Sem resposta do servidor: isso nao chegou a quem esta na internet.",
                      "No answer from the server: this did not reach the internet rooms."));
    return;
  }
  switch (kind) {
    case kInternetJobSend:
      if (status == 200) RunSendAnswer(job, answer);
      break;
    case kInternetJobMatch:
      if (status == 200) RunMatchAnswer(answer);
      break;
    case kInternetJobReport:
      ChatSystemNote(status == 200 ? Tr("Denuncia enviada. Obrigado.", "Report sent. Thank you.")
                                   : Tr("Nao achei mensagens desse jogador nesta sala.",
                                        "No messages from that player in this room."));
      break;
    case kInternetJobNick:
      if (answered && status == 200) RunNickAnswer(answer);
      break;
  }
}

// Each round empties the job queue first, then polls, then sleeps, so a typed line goes out before
// the next poll. It ends when g_inet_running falls, either through InternetStopThreads or through
// a sign-out made by a job or the poll.
void InternetThreadProc() {
  while (g_inet_running) {
    for (;;) {
      InternetJob job;
      {
        // Held only to take one job out; the job itself runs after the release, because its
        // exchange may block while other threads need the chat.
        std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
        if (g_inet_jobs.empty()) break;
        job = g_inet_jobs.front();
        g_inet_jobs.pop_front();
      }
      InternetRunJob(job);
      // The job may have been a logout or met a 401; polling on would use a session that is
      // already gone.
      if (!g_inet_running) return;
    }
    InternetPoll();
    if (!g_inet_running) return;
    std::unique_lock<std::mutex> lock(g_inet_wake_mutex);
    // Polls are about two seconds apart unless WakeInternetThread cuts the wait short. The
    // predicate covers both a wake that came before the wait and a spurious one, and the flag is
    // cleared while the lock is held again.
    g_inet_wake.wait_for(lock, std::chrono::seconds(2), [] { return g_inet_wake_flag; });
    g_inet_wake_flag = false;
  }
}

void InternetLoginThreadProc() {
  std::string client_id, client_secret;
  // The service's OAuth client is preferred; the locally configured one is the fallback when the
  // service does not answer.
  if (!DesktopChatInternetFetchLoginConfig(client_id, client_secret)) {
    client_id.clear();
    client_secret.clear();
    CloudSyncGetLocalClient(client_id, client_secret);
  }
  if (client_id.empty()) {
    // Leaving state 1 is what allows another attempt: DesktopChatInternetLogin refuses while it is
    // set.
    g_inet_state = 0;
    ChatSystemNote(Tr("O servidor do chat nao respondeu. O chat segue na sua rede.",
                      "The chat server did not answer. Chat continues on your network."));
    return;
  }
  ChatSystemNote(Tr("Abrindo o navegador. O login so informa um ID anonimo: nem seu nome nem seu e-mail chegam ao "
                    "Quindral.",
                    "Opening the browser. The login only gives an anonymous ID: neither your name nor your e-mail "
                    "reach Quindral."));
  std::string id_token, error;
  // The cancel flag goes along by address so that InternetStopThreads, which joins this thread,
  // can reach a sign-in still waiting for the browser.
  if (CloudSyncGoogleIdToken(client_id, client_secret, id_token, error, &g_inet_login_cancel)) {
    // The result is not needed here: the call moves the state on by itself, to 2 through
    // InternetStartThread or back to 0, and writes its own note.
    DesktopChatInternetLoginWithIdToken(id_token.c_str());
    return;
  }
  g_inet_state = 0;
  if (g_inet_login_cancel) return;
  ChatSystemNote(error == "timeout" ? Tr("O login demorou demais. Tente de novo.", "The login took too long. Try again.")
                                    : Tr("O Google recusou o login.", "Google refused the login."));
}

// Needed before a handle is reused: assigning to a std::thread that is still joinable terminates
// the program, even when its function has long returned. An empty or moved-from handle is skipped.
void JoinIfDone(std::thread& t) {
  if (t.joinable()) t.join();
}

// Takes its own copy of the line, as the caller returns while the exchange is still running. It
// has a thread of its own, so a slow join holds up neither the job queue nor the poll.
void InternetJoinThreadProc(std::string line) {
  int status = 0;
  JsonValue answer;
  const bool answered = InternetCall("/v1/match/join", InternetBodyJoin(line), status, answer);
  bool ok = false;
  if (answered && status == 200) {
    const std::string ticket = InternetJsonString(answer, "ticket");
    const int64_t port = InternetJsonInt(answer, "relay_port");
    if (!ticket.empty() && port > 0 && port <= 65535 &&
        NetplayStartRelay(false, InternetServerHost().c_str(), (int)port, ticket.c_str())) {
      ChatSystemNote(Tr("Entrando. Seu IP nao e revelado, mas o outro jogador envia dados do jogo ao seu Quindral: "
                        "entre so em partida de quem voce confia.",
                        "Joining. Your IP is not revealed, but the other player sends game data to your Quindral: "
                        "only join someone you trust."));
      ok = true;
    } else {
      ChatSystemNote(Tr("Nao deu para entrar na partida agora.", "Could not join the match right now."));
    }
  } else if (answered && status == 404) {
    ChatSystemNote(Tr("Esse codigo nao existe mais: cada um vale uma vez e dura 10 minutos.",
                      "That code is gone: each one works once and lasts 10 minutes."));
  } else if (answered && status == 400) {
    ChatSystemNote(Tr("Esse codigo e da sua propria partida.", "That code is your own match."));
  } else if (answered && status == 429) {
    ChatSystemNote(Tr("Muitas tentativas. Espere um minuto.", "Too many attempts. Wait a minute."));
  } else {
    ChatSystemNote(Tr("Nao deu para entrar na partida agora.", "Could not join the match right now."));
  }
  // Written after the note, as the last step. Until then the state is 1 and
  // InternetJoinMatchByCode turns a second join away.
  g_inet_join_state = ok ? 2 : 3;
}

}  // namespace

// 0 signed out, 1 waiting for the browser, 2 connecting, 3 online, 4 no usable answer and still
// retrying.
std::atomic<int> g_inet_state{0};
// Both a report and a request: it says that the internet thread is in use, and clearing it asks
// that thread to leave its loop.
std::atomic<bool> g_inet_running{false};
// Guarded by g_chat_mutex. Senders and peers named here are left out when a poll answer is read.
std::set<std::string> g_inet_ignored;

// The caller holds g_chat_mutex. The flag is set before the file is read, so a missing file is not
// looked for again on later calls.
void InternetLoadIgnoredLocked() {
  if (g_inet_ignored_loaded) return;
  g_inet_ignored_loaded = true;
  std::string text;
  if (!InternetReadFile(kIgnoredFile, text)) return;
  for (const std::string& line : InternetSplitLines(text))
    if (!line.empty()) g_inet_ignored.insert(line);
}

void InternetEnqueue(int kind, int room, const std::string& text) {
  bool full = false;
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    // Without a session the job is dropped silently, so callers need not check for a sign-in
    // first.
    if (g_inet_session.empty()) return;
    // A logout is let in even when the queue is full: with 64 jobs waiting another message is
    // refused, but the logout becomes the 65th. Otherwise a silent service could keep the player
    // from signing out.
    if (g_inet_jobs.size() >= kInternetMaxJobs && kind != kInternetJobLogout) {
      full = true;
    } else {
      g_inet_jobs.push_back({kind, room >= 0 && room < 4 ? room : 0, text});
    }
  }
  // Reported only now, after g_chat_mutex is released; full carries the decision out of the locked
  // block.
  if (full) {
    ChatSystemNote(Tr("Sem resposta do servidor: isso nao chegou a quem esta na internet.",
                      "No answer from the server: this did not reach the internet rooms."));
    return;
  }
  WakeInternetThread();
}

void InternetStartThread() {
  std::lock_guard<std::mutex> threads(g_inet_threads_mutex);
  if (g_inet_running) return;
  // After a sign-out the old thread has ended by itself but its handle is still joinable, so it
  // must be joined before the assignment below.
  JoinIfDone(g_inet_thread);
  g_inet_down = false;
  g_inet_state = 2;
  // Set before the thread exists, because InternetThreadProc tests it on entry and would return at
  // once if it were still false.
  g_inet_running = true;
  try {
    g_inet_thread = std::thread(InternetThreadProc);
  } catch (...) {
    // std::thread throws when the system cannot create a thread; the flags go back so that a later
    // start is not refused.
    g_inet_running = false;
    g_inet_state = 0;
  }
}

void InternetResumeFromStoredSession() {
  if (g_inet_running || g_inet_state == 1) return;
  bool have = false;
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    InternetLoadIgnoredLocked();
    // The stored session is read only when memory holds none, so a live session is not replaced by
    // an older one from disk.
    if (g_inet_session.empty()) g_inet_session = CloudSyncLoadSecret(kSessionFile);
    have = !g_inet_session.empty();
  }
  // Called after g_chat_mutex is released: InternetStartThread may join an old thread, and that
  // thread may need the same mutex to finish.
  if (have) InternetStartThread();
}

// Takes a thread handle out under the handles' lock, so that the join runs
// without it: the sign-in thread itself starts the internet thread.
static std::thread TakeThread(std::thread& t) {
  std::lock_guard<std::mutex> threads(g_inet_threads_mutex);
  return std::move(t);
}

// Ends the three threads but keeps the session in memory and on disk, so
// InternetResumeFromStoredSession can continue it later. Blocks until all three are joined.
void InternetStopThreads() {
  g_inet_cancel_calls = true;
  g_inet_login_cancel = true;
  std::thread login = TakeThread(g_inet_login_thread);
  // The sign-in goes first because its success starts the internet thread. Were g_inet_running
  // cleared before this join, the sign-in could set it again and leave a new thread running.
  JoinIfDone(login);
  g_inet_running = false;
  // Without the wake the join below could wait out the rest of the two-second pause.
  WakeInternetThread();
  std::thread internet = TakeThread(g_inet_thread);
  JoinIfDone(internet);
  std::thread join = TakeThread(g_inet_join_thread);
  JoinIfDone(join);
  g_inet_state = 0;
  // Lowered only after the last join, so the request to give up covers any call still in flight on
  // the three threads.
  g_inet_cancel_calls = false;
}

bool InternetJoinMatchByCode(const char* code_line) {
  const std::string line = code_line ? code_line : "";
  if (DesktopChatInternetGetTag().empty()) {
    ChatSystemNote(Tr("Para entrar com esse codigo, entre na internet primeiro: /entrar.",
                      "To use that code, join the internet rooms first: /login."));
    return false;
  }
  if (NetplayGetState() == 3) {
    ChatSystemNote(Tr("Voce ja esta em uma partida. Saia dela antes de entrar em outra.",
                      "You are already in a match. Leave it before joining another."));
    return false;
  }
  // Held from the state test to the storing of the handle, so two callers cannot both find no join
  // waiting and start one each.
  std::lock_guard<std::mutex> threads(g_inet_threads_mutex);
  // One join at a time: the line waits for its answer.
  if (g_inet_join_state == 1) return false;
  JoinIfDone(g_inet_join_thread);
  // Set before the thread starts; a quick thread could otherwise write its 2 or 3 first and have
  // it overwritten with 1, blocking later joins.
  g_inet_join_state = 1;
  try {
    g_inet_join_thread = std::thread(InternetJoinThreadProc, line);
  } catch (...) {
    g_inet_join_state = 3;
    ChatSystemNote(Tr("Nao deu para entrar na partida agora.", "Could not join the match right now."));
    return false;
  }
  return true;
}

int InternetJoinState() { return g_inet_join_state; }

bool DesktopChatInternetLogin() {
  std::lock_guard<std::mutex> threads(g_inet_threads_mutex);
  // Tested under the handles' lock, so of two simultaneous requests only one opens the browser.
  if (g_inet_running || g_inet_state == 1) return false;
  JoinIfDone(g_inet_login_thread);
  g_inet_login_cancel = false;
  // As with a join, set before the thread starts, since the thread itself moves the state on.
  g_inet_state = 1;
  try {
    g_inet_login_thread = std::thread(InternetLoginThreadProc);
  } catch (...) {
    g_inet_state = 0;
    return false;
  }
  return true;
}

void DesktopChatInternetLogout() {
  if (g_inet_running) {
    // While the thread runs, the logout waits its turn behind earlier jobs, so lines already typed
    // are still tried and the service is told. Without the thread the session is only forgotten
    // locally, with no request.
    InternetEnqueue(kInternetJobLogout, 0, std::string());
    return;
  }
  InternetForgetSession();
  g_inet_state = 0;
}

bool DesktopChatInternetStatusClicked() {
  switch (g_inet_state.load()) {
    case 0: return DesktopChatInternetLogin();
    case 3:
      ChatSystemNote(Tr("Voce esta nas salas da internet. Digite /sair para sair.",
                        "You are in the internet rooms. Type /logout to leave."));
      return false;
    // A sign-in, a connection attempt or a retry is already under way, so a click changes nothing.
    case 1: case 2: case 4: return false;
    default: return DesktopChatInternetLogin();
  }
}

std::string DesktopChatInternetStatus() {
  switch (g_inet_state.load()) {
    case 1: return Tr("Internet: aguardando login no navegador", "Internet: waiting for the browser login");
    case 2: return Tr("Internet: conectando", "Internet: connecting");
    case 3: return "Internet: " + DesktopChatInternetGetTag();
    case 4: return Tr("Internet: servidor fora do ar, tentando", "Internet: server down, retrying");
    default: return Tr("Internet: clique para entrar", "Internet: click to join");
  }
}

bool DesktopChatInternetIsOnline() { return g_inet_state == 3; }

std::string DesktopChatInternetGetTag() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  return g_inet_tag;
}

std::string DesktopChatInternetMatchCode() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  return g_inet_match_code;
}

// Blocks for one exchange, made without g_chat_mutex. On success it stores session and tag, then
// starts the internet thread; on failure it returns to state 0 and explains why in a note.
bool DesktopChatInternetLoginWithIdToken(const char* id_token) {
  std::string nick;
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    nick = g_nickname;
    // Dropped before the exchange, so a failed sign-in leaves no session in memory; the stored one
    // is replaced only on success.
    g_inet_session.clear();
    InternetLoadIgnoredLocked();
  }
  int status = 0;
  JsonValue answer;
  const bool answered = InternetCall("/v1/login", InternetBodyLogin(id_token ? id_token : "", nick), status, answer);
  const std::string session = answered ? InternetJsonString(answer, "session") : std::string();
  // A 200 without a session is no sign-in either; it ends in the general refusal note below.
  if (answered && status == 200 && !session.empty()) {
    const std::string tag = InternetJsonString(answer, "tag");
    {
      std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
      g_inet_session = session;
      g_inet_tag = tag;
    }
    CloudSyncSaveSecret(kSessionFile, session);
    // Comes after session and tag are in place, because the new thread polls at once. It does
    // nothing when the thread is already running.
    InternetStartThread();
    ChatSystemNote(std::string(Tr("Voce esta nas salas da internet como ", "You are in the internet rooms as ")) + tag +
                   Tr(". /ignorar e /denunciar seguidos do nome cuidam de quem incomoda; /sair sai.",
                      ". /ignore and /report followed by the name deal with whoever bothers you; /logout leaves."));
    return true;
  }
  g_inet_state = 0;
  const char* note = nullptr;
  if (!answered) note = Tr("O servidor do chat nao respondeu. O chat segue na sua rede.",
                           "The chat server did not answer. Chat continues on your network.");
  else if (status == 403) note = Tr("Esta conta foi banida das salas da internet.",
                                    "This account is banned from the internet rooms.");
  else if (status == 429) note = Tr("Muitas tentativas. Espere um minuto e tente de novo.",
                                    "Too many attempts. Wait a minute and try again.");
  else if (status == 503) note = Tr("O servidor nao conseguiu confirmar o login agora. Tente de novo em instantes.",
                                    "The server could not confirm the login right now. Try again shortly.");
  else note = Tr("O servidor recusou o login.", "The server refused the login.");
  ChatSystemNote(note);
  return false;
}

bool InternetThreadRunning() { return g_inet_running; }

void InternetResetForTest() {
  // Must come before the lock: the threads take g_chat_mutex on their way out, so joining them
  // while holding it would deadlock.
  InternetStopThreads();
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  g_inet_session.clear();
  g_inet_tag.clear();
  g_inet_match_code.clear();
  g_inet_jobs.clear();
  for (int r = 0; r < 4; ++r) {
    g_inet_since[r] = 0;
    g_inet_room_loaded[r] = false;
  }
  g_inet_ignored.clear();
  g_inet_ignored_loaded = false;
  g_inet_login_cancel = false;
  g_inet_down = false;
  g_inet_call_limit_s = kInternetCallLimitSeconds;
  g_inet_join_state = 0;
  g_inet_state = 0;
  DesktopChatInternetSetServer(nullptr);
}
