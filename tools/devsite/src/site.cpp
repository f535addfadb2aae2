/*
 * Answers the site's HTTP requests from one in-memory State guarded by mutex_, which holds
 * accounts, tokens, a generated demo world, uploads and a request journal. install() binds the
 * paths; apart from the control interface, a request passes through route(), which journals it,
 * plays a queued scripted answer if one fits or calls the handler, and then records the outcome.
 * route() does not hold the lock while a handler runs, so handlers take it themselves, and helpers
 * such as account_of and mint_token rely on their caller holding it. A separate mutex and
 * condition variable let shutdown() cut scripted delays short.
 */
#include "site.hpp"

#include <httplib.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util.hpp"

namespace devsite {

using nlohmann::json;

namespace {

// Number of journal entries held; beyond it journal_request drops the oldest one, while sequence
// numbers keep counting.
constexpr std::size_t kJournalMax = 20000;
// Uploaded content up to this size is kept for downloads; bigger uploads are
// only digested, so a 200 MB test upload never sits in memory.
constexpr std::size_t kKeepBytesMax = 32u << 20;

// Splits a query or form body into decoded pairs, keeping their order and any duplicates.
// Splitting comes before decoding, so an encoded "%26" stays inside its value, and "+" becomes a
// space. "a=1&&b&c=x=y" gives a=1, b with an empty value, and c with the value "x=y".
std::vector<std::pair<std::string, std::string>> parse_pairs(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  if (text.empty()) return out;
  std::size_t pos = 0;
  // The last item sets amp to the text's size, so pos ends one past it and the loop stops. After a
  // trailing "&" pos equals the size, which substr accepts, and the empty item is skipped.
  while (pos <= text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    std::string item = text.substr(pos, amp - pos);
    if (!item.empty()) {
      std::size_t eq = item.find('=');
      // Without "=", eq is npos and substr takes the whole item as the key.
      std::string key = item.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
      out.emplace_back(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
    }
    pos = amp + 1;
  }
  return out;
}

// dump() throws on text that is not valid UTF-8, so strings put into a body must be valid.
void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, json{{"message", message}});
}

// Title and text are escaped here, so callers pass plain text, display names included, and must
// not escape it themselves.
void send_html(httplib::Response& res, int status, const std::string& title, const std::string& text) {
  res.status = status;
  res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                      "</title></head><body><h1>" + html_escape(title) + "</h1><p>" + html_escape(text) +
                      "</p><p><small>Tallyhawk development site</small></p></body></html>",
                  "text/html; charset=utf-8");
}

// Returns what follows "Bearer ", whose length is 7. A missing header, another scheme and an empty
// token all give an empty string, which download() and report() treat as an anonymous caller. The
// scheme is compared with its exact case.
std::string bearer_token(const httplib::Request& req) {
  std::string value = req.get_header_value("Authorization");
  if (value.rfind("Bearer ", 0) != 0) return {};
  return value.substr(7);
}

}  // namespace

// initial_state() reads options_, so options_ has to be initialised before state_; that follows
// the order of declaration in the class, not the order written here.
DevSite::DevSite(Options options) : options_(std::move(options)), state_(initial_state()) {
  // The key the published build is signed with: made by the build beside this program.
  std::string key_file = options_.signing_key;
  if (key_file.empty()) {
    std::error_code ec;
    // On Linux this link points to the running executable, so the default key is found whatever
    // the working directory is. If the link cannot be read, key_file stays empty and no key is
    // loaded.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) key_file = (self.parent_path() / "update-signing-key.pem").string();
  }
  std::ifstream in(key_file, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  // A missing default key is tolerated: the key text stays empty and update_files answers 404 for
  // signatures. A key named on the command line is different, and failing to read it, or finding
  // it empty, stops the construction below.
  if (in) signing_key_pem_ = buf.str();
  if (!options_.signing_key.empty() && signing_key_pem_.empty())
    throw std::runtime_error("--signing-key: cannot read " + options_.signing_key);
}

DevSite::~DevSite() {
  shutdown();
}

// The flag changes under stop_mutex_, so a thread in sleep_ms cannot miss the wake-up between
// testing the flag and starting to wait. Calling this again is harmless, which matters because
// both SiteServer::stop() and the destructor do so.
void DevSite::shutdown() {
  std::lock_guard lock(stop_mutex_);
  stopping_ = true;
  stop_cv_.notify_all();
}

// Returns true when the whole delay has passed and false when shutdown() ended it. wait_for
// reports whether the predicate held, hence the negation; if the site is already stopping it
// returns false at once.
bool DevSite::sleep_ms(int ms) {
  std::unique_lock lock(stop_mutex_);
  return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Builds the starting state from the options. The order matters: the account state rewrites tokens
// and limits, so it follows them, and the copies of ratings and names are taken before any demo
// switch alters the world.
DevSite::State DevSite::initial_state() const {
  State s;
  // Integer division rounds down to the whole hour: 10000 / 3600 * 3600 is 7200.
  std::int64_t epoch = options_.demo_epoch != 0 ? options_.demo_epoch : unix_now() / 3600 * 3600;
  s.world = make_demo_world(options_.demo_seed, epoch);
  // The number in each account is its index into world.players, and -1 means no player profile,
  // which makes upload() answer 409.
  s.accounts["linked"] = Account{"linked", "Kestrel", "/img/avatars/0.png", 0, false};
  s.accounts["unlinked"] = Account{"unlinked", "Новичок", "/img/avatars/1.png", -1, false};
  s.accounts["notonsite"] = Account{"notonsite", "Fresh Recruit", "/img/avatars/2.png", -1, true};
  s.steam = {
      {"76561198000000001", "linked"}, {"76561198000000002", "unlinked"}, {"76561198000000003", "notonsite"}};
  // Added after the built-in ids, so the command line can redirect one of those. The account name
  // is not checked here; steam_signin refuses an id whose account does not exist.
  for (const auto& [id, account] : options_.steam_ids) s.steam[id] = account;
  for (const auto& [token, account] : options_.tokens) {
    // A token may name an account that is not built in. It is then created on the spot, with its
    // id as display name and without a player.
    if (!s.accounts.contains(account))
      s.accounts[account] = Account{account, account, "/img/avatars/3.png", -1, false};
    s.tokens[token] = account;
  }
  s.browser_account = options_.browser_account;
  s.limits = options_.limits;
  s.update_version = options_.update_version;
  if (!options_.update_build.empty()) {
    std::ifstream in(options_.update_build, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    // When the file cannot be opened, update_bytes stays unset and update_files answers that no
    // build is published.
    if (in) s.update_bytes = buf.str();
  }
  // Maps content to a position in world.replays, which upload() uses to recognise a known file.
  // The positions hold as long as replays are only appended; removing or reordering them would
  // need a new index.
  for (std::size_t i = 0; i < s.world.replays.size(); ++i) s.replay_by_hash[s.world.replays[i].sha256] = i;
  // Continues from the last generated replay, which relies on the world listing its highest id
  // last.
  s.next_replay_id = s.world.replays.empty() ? 1 : s.world.replays.back().id + 1;
  // upload() increments before use, so the first new game gets match id 90001.
  s.next_match_id = 90000;
  if (!options_.account_state.empty()) apply_account_state(s, options_.account_state);
  // Unaltered ratings of player 0 and an unaltered copy of the world. apply_switch starts from
  // these each time, which is how a switch can be turned back.
  s.linked_ratings = s.world.players[0].ratings;
  s.usual_names = s.world;
  // All values are stored before any is applied, because some branches of apply_switch read
  // several switches at once.
  for (const auto& [name, value] : options_.demo_switches) set_switch(s.demo, name, value);
  for (const auto& info : switch_table()) apply_switch(s, info.name);
  return s;
}

// Repoints the tokens given on the command line; tokens minted by a sign-in keep their account.
// Because the entries are assigned anew, leaving "rejected" brings erased tokens back. The upload
// limit is likewise set to 0 for "paused" and back to the option's value for any other state.
void DevSite::apply_account_state(State& s, const std::string& account_state) const {
  s.account_state = account_state;
  for (const auto& [token, account] : options_.tokens) {
    if (account_state == "rejected") {
      s.tokens.erase(token);
    } else {
      // "paused" falls through to "linked" as well: the account is in order, and just its upload
      // allowance is zero.
      s.tokens[token] = account_state == "notlinked"   ? "unlinked"
                        : account_state == "notonsite" ? "notonsite"
                                                       : "linked";
    }
  }
  // The program pauses on its first upload that meets a 429.
  s.limits.uploads_per_hour = account_state == "paused" ? 0 : options_.limits.uploads_per_hour;
}

// Rebuilds the part of the world that one switch governs, from the values already stored in
// s.demo. It may be called repeatedly with any value, and a name without a branch here changes
// nothing.
void DevSite::apply_switch(State& s, const std::string& name) {
  DemoWorld& w = s.world;
  const DemoSwitches& d = s.demo;
  if (name == "player") {
    // Player 0 is the linked demo player; its ladder drives the home page's player card.
    std::vector<RaceRating> ratings = s.linked_ratings;
    if (d.player == "noLadder") {
      // ratings is a fresh copy of the original ladder, so a value that matches none of these
      // cases restores it.
      ratings.clear();
    } else if (d.player == "unranked" && ratings.size() >= 2) {
      ratings[1].wins = 2;  // fewer than five games: no place on the ladder
      ratings[1].losses = 1;
    } else if (d.player == "newcomer" && ratings.size() >= 2) {
      // Keeps two races and drops the rest: one with no games at 1000, and one with 1 win and 2
      // losses whose history, 1000 then 988, ends at its current rating.
      RaceRating first = ratings[0], second = ratings[1];
      first.rating = 1000;
      first.wins = first.losses = 0;
      first.history = {1000};
      second.rating = 988;
      second.wins = 1;
      second.losses = 2;
      second.history = {1000, 988};
      ratings = {first, second};
    }
    w.players[0].ratings = ratings;
  } else if (name == "avatar" || name == "displayName") {
    auto it = s.accounts.find("linked");
    if (it == s.accounts.end()) return;
    // With an empty avatar, me() leaves the field out of its answer.
    if (name == "avatar") it->second.avatar = d.avatar == "yes" ? "/img/avatars/0.png" : "";
    if (name == "displayName")
      it->second.display_name = d.display_name == "player" ? "Kestrel" : "Sky Watcher";
    // The line above has just written the short name, so with long names switched on it must be
    // stretched again. The "names" branch does not call back, so this goes one level deep.
    if (name == "displayName" && d.names == "long") apply_switch(s, "names");
  } else if (name == "names") {
    // The longest names the game and the site allow, in mixed scripts and wide letters: every
    // player (and the account's display name) 32 characters, clan tags 12, clan names 32 and
    // map names 40. Each keeps its usual name at its start, so it stays recognisable.
    const bool stretch = d.names == "long";
    // Stretching starts from the untouched copy, so repeated calls do not pile up, and any value
    // other than "long" puts the usual names back.
    const DemoWorld& usual = s.usual_names;
    // Pads or cuts a text to exactly length code points, not bytes. "Kestrel" stretched to 32
    // becomes its 7 letters, one underscore and 24 characters from kFill: its 9 entries twice,
    // then the first 6 again.
    auto longer = [&](const std::string& text, std::size_t length) {
      if (!stretch) return text;
      static const char* const kFill[] = {"Ш", "W", "م", "Ж", "M", "ع", "Щ", "@", "ش"};
      std::vector<std::string> chars;
      for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        const auto lead = static_cast<unsigned char>(text[i]);
        // The first byte of a UTF-8 sequence tells its length, so each entry of chars is one whole
        // character and the cut below cannot split one. "Ш" starts with 0xD0 and is taken as two
        // bytes.
        if (lead >= 0xF0) n = 4;
        else if (lead >= 0xE0) n = 3;
        else if (lead >= 0xC0) n = 2;
        chars.push_back(text.substr(i, n));
        i += n;
      }
      if (chars.size() < length) chars.push_back("_");
      for (std::size_t i = 0; chars.size() < length; ++i) chars.push_back(kFill[i % std::size(kFill)]);
      // Also shortens a text that was longer than the limit to begin with.
      chars.resize(length);
      std::string out;
      for (const auto& c : chars) out += c;
      return out;
    };
    for (std::size_t i = 0; i < w.players.size(); ++i) w.players[i].name = longer(usual.players[i].name, 32);
    for (std::size_t i = 0; i < w.clans.size(); ++i) {
      w.clans[i].tag = longer(usual.clans[i].tag, 12);
      w.clans[i].name = longer(usual.clans[i].name, 32);
    }
    for (std::size_t i = 0; i < w.maps.size(); ++i) w.maps[i].name = longer(usual.maps[i].name, 40);
    // Uploads append replays that the copy does not have, so the loop stops at the copy's size.
    // Those games keep the names they were given when uploaded.
    for (std::size_t r = 0; r < w.replays.size() && r < usual.replays.size(); ++r) {
      for (std::size_t t = 0; t < w.replays[r].teams.size(); ++t) {
        for (std::size_t k = 0; k < w.replays[r].teams[t].size(); ++k)
          w.replays[r].teams[t][k].name = longer(usual.replays[r].teams[t][k].name, 32);
      }
    }
    auto it = s.accounts.find("linked");
    if (it != s.accounts.end())
      it->second.display_name = longer(d.display_name == "player" ? "Kestrel" : "Sky Watcher", 32);
  } else if (name == "clanMembers") {
    // Three members the roster must show with something missing: no 1v1 rating, no
    // site profile (a ladder alias), no joining date.
    int alias = -1;
    // Looks for the first player without a profile hash who leads no clan; leaders are passed over
    // because the player's clan is changed below. If there is none, alias stays -1 and is skipped.
    for (std::size_t i = 0; i < w.players.size() && alias < 0; ++i) {
      bool leads = std::any_of(w.clans.begin(), w.clans.end(),
                               [&](const Clan& c) { return c.leader == static_cast<int>(i); });
      if (w.players[i].hash.empty() && !leads) alias = static_cast<int>(i);
    }
    bool sparse = d.clan_members == "sparse";
    // In order: the recruit, joined five days before the demo's present; the ladder alias, nine
    // days before; and the first novice with 0, meaning no joining date. The novices list must not
    // be empty.
    const std::pair<int, std::int64_t> members[] = {
        {w.recruit, w.now - 5 * 86400}, {alias, w.now - 9 * 86400}, {w.novices.front(), 0}};
    for (const auto& [player, joined] : members) {
      if (player < 0) continue;
      // "sparse" puts the three into clan 0. Any other value sets their clan to -1 and clears the
      // joining date, which undoes it.
      w.players[static_cast<std::size_t>(player)].clan = sparse ? 0 : -1;
      w.players[static_cast<std::size_t>(player)].joined_clan = sparse ? joined : 0;
    }
  }
}

// Marks a replay as ranked and fills in each slot's rating figures. Clearing ranks_at takes it off
// the schedule of rank_due_replays, and the players' own ladder ratings stay as they are.
void DevSite::rank_replay(DemoWorld& w, Replay& r) {
  r.status = "RANKED";
  r.ranks_at = 0;
  for (std::size_t t = 0; t < r.teams.size(); ++t) {
    for (auto& slot : r.teams[t]) {
      // Stands in for a slot without a player and for a player with no rating in the race played.
      int rating = 1000;
      if (slot.player >= 0) {
        for (const auto& rr : w.players[static_cast<std::size_t>(slot.player)].ratings) {
          if (rr.race == slot.race) rating = rr.rating;
        }
      }
      // The first team is treated as the winner. With a rating of 1000 on both sides, its slots
      // show 1014 and the other team's 986.
      slot.elo_delta = t == 0 ? 14 : -14;
      slot.elo = rating + *slot.elo_delta;
    }
  }
}

// Works on demand: a due replay changes status when this runs, not at the moment it falls due. It
// changes the shared world, so mutex_ must be held. A ranks_at of 0 means nothing is scheduled.
void DevSite::rank_due_replays() {
  std::int64_t now = unix_now();
  for (auto& r : state_.world.replays) {
    if (r.status == "PROCESSING" && r.ranks_at != 0 && r.ranks_at <= now) rank_replay(state_.world, r);
  }
}

// Returns null for a missing token, an unknown token, or a token whose account is gone. The
// pointer leads into state_.accounts, so use it only while mutex_ is held.
const Account* DevSite::account_of(const httplib::Request& req) const {
  std::string token = bearer_token(req);
  if (token.empty()) return nullptr;
  auto it = state_.tokens.find(token);
  if (it == state_.tokens.end()) return nullptr;
  auto acc = state_.accounts.find(it->second);
  return acc == state_.accounts.end() ? nullptr : &acc->second;
}

// Adds a token beside those the account already has, so earlier sign-ins keep working. Both
// callers hold mutex_.
std::string DevSite::mint_token(const std::string& account) {
  std::string token = "dev_" + random_hex(20);
  state_.tokens[token] = account;
  return token;
}

// Sliding window: returns how many actions are left; when none, retry_after_s
// tells when the oldest one leaves the window.
int DevSite::allowance_left(std::deque<std::int64_t>& times, std::int64_t window_ms, int allowance,
                            std::int64_t now_ms, int& retry_after_s) {
  while (!times.empty() && times.front() <= now_ms - window_ms) times.pop_front();
  // The front is the oldest stamp, so callers must append in time order. This counts but records
  // nothing; the caller adds a stamp once it accepts the action. The result goes below zero if the
  // allowance is lowered under what was already used.
  int left = allowance - static_cast<int>(times.size());
  retry_after_s = 0;
  if (left <= 0) {
    // With an allowance of 0 there may be no stamp to wait for, so the whole window is reported.
    // Otherwise the wait is rounded up, so that a client coming back on time finds room: an oldest
    // stamp 3,000,500 ms old in a 3,600,000 ms window leaves 599,500 ms, reported as 600 s.
    std::int64_t wait_ms = times.empty() ? window_ms : times.front() + window_ms - now_ms;
    retry_after_s = static_cast<int>(std::max<std::int64_t>(1, (wait_ms + 999) / 1000));
  }
  return left;
}

// ---------------------------------------------------------------- routing

std::uint64_t DevSite::journal_request(const httplib::Request& req, const std::vector<StreamedPart>& parts) {
  // The entry is built, digests included, before the lock is taken, so hashing a large body does
  // not hold up other requests. The outcome is filled in later by finish_journal, using the
  // returned number.
  JournalEntry e;
  e.at_ms = unix_ms_now();
  e.method = req.method;
  e.path = req.path;
  // Read from the raw target and not from the library's parsed parameters, so the order and the
  // duplicates are kept as sent.
  auto q = req.target.find('?');
  if (q != std::string::npos) e.query = parse_pairs(req.target.substr(q + 1));
  for (const auto& [name, value] : req.headers) {
    // The server library adds the peer's addresses as pseudo headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
      continue;
    e.headers.emplace_back(ascii_lower(name), value);
  }
  std::string type = req.get_header_value("Content-Type");
  // Compares the prefix only, so a type followed by "; charset=utf-8" is still read as a form.
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0) e.form = parse_pairs(req.body);
  for (const auto& part : parts) {
    e.parts.push_back(part.info);
    // A part without a file name is an ordinary form field. One that outgrew the size limit has
    // lost its bytes, so it appears among the parts but not in the form.
    if (part.info.filename.empty() && part.kept) e.form.emplace_back(part.info.name, part.bytes);
  }
  for (const auto& [name, file] : req.files) {
    // Parts of a multipart body that the library parsed by itself; the streamed upload hands its
    // own in through parts.
    e.parts.push_back({file.name, file.filename, file.content_type,
                       static_cast<std::int64_t>(file.content.size()), sha256_hex(file.content)});
    if (file.filename.empty()) e.form.emplace_back(file.name, file.content);
  }
  std::lock_guard lock(mutex_);
  // The number is given out and the entry appended under one lock, so the journal stays in
  // ascending order, which the searches below depend on.
  e.seq = state_.next_seq++;
  state_.journal.push_back(std::move(e));
  if (state_.journal.size() > kJournalMax) state_.journal.pop_front();
  // e has been moved from, so the number is read from the stored entry.
  return state_.journal.back().seq;
}

// Searches from the newest entry, since the request is usually near the end. Numbers fall along
// the way, so the first smaller one proves that the entry has already been dropped, and nothing is
// written.
void DevSite::finish_journal(std::uint64_t seq, int status, bool closed, bool scripted) {
  std::lock_guard lock(mutex_);
  for (auto it = state_.journal.rbegin(); it != state_.journal.rend(); ++it) {
    if (it->seq == seq) {
      it->status = status;
      it->closed = closed;
      it->scripted = scripted;
      return;
    }
    if (it->seq < seq) return;
  }
}

// Called when a streamed body is released, which comes after route() has closed the entry with its
// status; hence a separate update of the one field.
void DevSite::record_sent_bytes(std::uint64_t seq, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  for (auto it = state_.journal.rbegin(); it != state_.journal.rend(); ++it) {
    if (it->seq == seq) {
      it->sent_bytes = bytes;
      return;
    }
    if (it->seq < seq) return;
  }
}

// Made piece by piece as the connection takes it: a client that stops reading ends it early,
// and the journal says how far it got.
void DevSite::stream_made_body(httplib::Response& res, std::uint64_t seq, std::uint64_t size,
                               const std::string& content_type) {
  // Both callbacks run after this function has returned, so they share the counter through a
  // shared_ptr and not through a reference to a local.
  auto sent = std::make_shared<std::uint64_t>(0);
  res.set_content_provider(
      static_cast<std::size_t>(size), content_type,
      [sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // One shared block is sent again and again, so a huge body costs no memory of its size. A
        // body of 150,000 bytes goes out as 65,536, 65,536 and 18,928.
        static const std::string piece(64 * 1024, 'x');
        const std::size_t n = std::min(length, piece.size());
        // Returning false ends the transfer. sent then still holds the total of the last
        // successful write, and the release callback records it whether the transfer succeeded or
        // not.
        if (!sink.write(piece.data(), n)) return false;
        *sent = offset + n;
        return true;
      },
      [this, seq, sent](bool /*success*/) { record_sent_bytes(seq, *sent); });
}

// Takes the first queued answer for this exact path, query excluded, whose method matches or is
// empty. Answers for other methods stay in the queue in their order, and a taken one is removed,
// so it plays once.
std::optional<ScriptedAnswer> DevSite::take_script(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = state_.scripts.find(path);
  if (it == state_.scripts.end()) return std::nullopt;
  auto& queue = it->second;
  for (auto a = queue.begin(); a != queue.end(); ++a) {
    if (a->method.empty() || a->method == method) {
      ScriptedAnswer answer = *a;
      queue.erase(a);
      // Erasing the map entry destroys the queue, so the answer was copied out first.
      if (queue.empty()) state_.scripts.erase(it);
      return answer;
    }
  }
  return std::nullopt;
}

void DevSite::route(const httplib::Request& req, httplib::Response& res,
                    const std::vector<StreamedPart>& parts, const Handler& handler) {
  auto started = std::chrono::steady_clock::now();
  // Journaled before anything else, so that a request is visible while its answer is still being
  // delayed.
  std::uint64_t seq = journal_request(req, parts);
  bool scripted = false;
  if (auto script = take_script(req.method, req.path)) {
    scripted = true;
    // mutex_ is not held during the delay, so other requests go on. A delay cut short by
    // shutdown() turns into a dropped connection.
    if (script->delay_ms > 0 && !sleep_ms(script->delay_ms)) {
      script->close = true;  // the server is stopping
    }
    if (script->close) {
      // Journal first: the client sees the drop at once and may read the
      // journal before this thread would get to it.
      finish_journal(seq, 0, true, true);
      abort_connection(req);
      res.status = 500;
      res.set_header("Connection", "close");
      if (log_) log_(req.method + " " + req.path + " -> closed (scripted)");
      return;
    } else if (script->status) {
      res.status = *script->status;
      for (const auto& [name, value] : script->headers) res.set_header(name, value);
      if (script->retry_after) res.set_header("Retry-After", *script->retry_after);
      const std::string type = script->content_type.empty() ? "application/json" : script->content_type;
      if (script->body_bytes) {
        // The journal entry is closed below with the status, while the body is still to be sent;
        // the byte count follows once the stream ends.
        stream_made_body(res, seq, *script->body_bytes, type);
      } else {
        res.set_content(script->body, type);
      }
    } else {
      // A script with neither a drop nor a status just delays or marks the request, and the real
      // handler answers it.
      handler(req, res);
    }
  } else {
    handler(req, res);
  }
  // The library starts a response at -1, meaning unset. It is settled here so that the journal and
  // the log show a real status.
  if (res.status < 0) res.status = 200;
  finish_journal(seq, res.status, false, scripted);
  if (log_) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Only method and path: queries and headers may carry tokens or states.
    log_(req.method + " " + req.path + " -> " + std::to_string(res.status) + (scripted ? " (scripted)" : "") +
         " " + std::to_string(ms.count()) + " ms");
  }
}

// The library uses the first registered pattern that matches, so specific paths come first and the
// catch-all ones must stay last. The handlers hold this, so the site has to outlive the server; in
// SiteServer, site_ is declared before server_ and is therefore destroyed after it.
void DevSite::install(httplib::Server& server) {
  // Wraps a member function taking request and response so that it runs inside route(), with no
  // streamed parts.
  auto plain = [this](auto member) {
    return [this, member](const httplib::Request& req, httplib::Response& res) {
      route(req, res, {},
            [this, member](const httplib::Request& r, httplib::Response& s) { (this->*member)(r, s); });
    };
  };

  server.Post("/api/replays", [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    // The upload is read as a stream and digested on the way; it is read to
    // the end even when the answer is an error, so the connection stays usable.
    std::vector<StreamedPart> parts;
    std::unique_ptr<Sha256> sha;
    // Closes the digest of the part being read. The stream does not announce the end of a part, so
    // this runs when the next one starts and once more after the reader returns.
    auto finish_part = [&] {
      if (sha && !parts.empty()) parts.back().info.sha256 = sha->hex_digest();
      sha.reset();
    };
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& header) {
            finish_part();
            StreamedPart p;
            p.info.name = header.name;
            p.info.filename = header.filename;
            p.info.content_type = header.content_type;
            parts.push_back(std::move(p));
            sha = std::make_unique<Sha256>();
            return true;
          },
          [&](const char* data, std::size_t length) {
            if (parts.empty() || !sha) return true;
            StreamedPart& p = parts.back();
            sha->update(data, length);
            p.info.size += static_cast<std::int64_t>(length);
            // Bytes are collected up to 32 MiB. The chunk that would pass the limit clears them
            // and unsets kept, which later chunks leave unset; size and digest still cover the
            // whole part.
            if (p.kept && p.bytes.size() + length <= kKeepBytesMax) {
              p.bytes.append(data, length);
            } else {
              p.kept = false;
              p.bytes.clear();
            }
            return true;
          });
      finish_part();
    } else {
      // The body is drained here too. No parts result, so a caller who passes the account checks
      // gets the 400 for a missing file.
      reader([](const char*, std::size_t) { return true; });
    }
    // parts may be captured by reference because route() calls the handler before it returns.
    route(req, res, parts,
          [this, &parts](const httplib::Request& r, httplib::Response& s) { upload(r, s, parts); });
  });

  server.Get("/api/replays/status", plain(&DevSite::replays_status));
  server.Post("/api/app/pairing/claim", plain(&DevSite::pairing_claim));
  server.Get("/account/link-uploader/start", plain(&DevSite::pairing_start_page));
  server.Post("/api/app/ping", plain(&DevSite::ping));
  server.Get("/api/mobile/auth/me", plain(&DevSite::me));
  server.Post("/api/app/steam-signin", plain(&DevSite::steam_signin));
  server.Get(R"(/replays/(\d+)/download)", plain(&DevSite::download));
  server.Post("/api/app/report", [this](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
    // A report carries up to 190,000 bytes of log; the library refuses form bodies over 8 KiB
    // unless the handler reads the body itself.
    httplib::Request whole = req;
    // The request is const and its body has not been read yet, so a copy is filled and routed;
    // that way the journal sees the form fields too.
    whole.body.clear();
    reader([&whole](const char* data, std::size_t length) {
      whole.body.append(data, length);
      return true;
    });
    route(whole, res, {}, [this](const httplib::Request& r, httplib::Response& s) { report(r, s); });
  });
  // The group captures the bare file name, such as "tallyhawk-uploader.exe.sha256", which
  // update_files takes from matches[1].
  server.Get(R"(/downloads/(version\.txt|tallyhawk-uploader(?:\.exe|-linux-x86_64)(?:\.sha256|\.sig)?))",
             plain(&DevSite::update_files));

  server.Get("/api/app/home", plain(&DevSite::home));
  server.Get("/api/app/replays", plain(&DevSite::replays_list));
  server.Get("/api/mobile/leaderboard", plain(&DevSite::leaderboard));
  server.Get("/api/app/ladder-stats", plain(&DevSite::ladder_stats));
  server.Get("/api/app/clans", plain(&DevSite::clans));
  server.Get("/api/app/my-clan", plain(&DevSite::my_clan));
  // my_clan_change needs a third argument, which plain() cannot pass: true for adding here, false
  // for removing below.
  server.Post("/api/app/my-clan/members/add", [this](const httplib::Request& req, httplib::Response& res) {
    route(req, res, {},
          [this](const httplib::Request& r, httplib::Response& s) { my_clan_change(r, s, true); });
  });
  server.Post("/api/app/my-clan/members/remove", [this](const httplib::Request& req, httplib::Response& res) {
    route(req, res, {},
          [this](const httplib::Request& r, httplib::Response& s) { my_clan_change(r, s, false); });
  });
  server.Get("/api/app/players/search", plain(&DevSite::player_search));
  server.Get("/api/mobile/news", plain(&DevSite::news));
  server.Get("/api/app/tournaments", plain(&DevSite::tournaments));
  server.Get(R"(/img/.+\.png)", plain(&DevSite::image));

  // Control requests go around route(), so they are neither journaled nor open to scripts, and a
  // queued answer cannot lock out the control interface. The refusal check must come before the
  // request is acted on.
  server.Get(R"(/__control/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    if (auto refused = control_refusal(req)) return send_error(res, refused->first, refused->second);
    control_get(req, res);
  });
  server.Post(R"(/__control/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    if (auto refused = control_refusal(req)) return send_error(res, refused->first, refused->second);
    control_post(req, res);
  });

  // Everything else: the browser pages the program opens, and a journaled,
  // scriptable 404 for the rest.
  server.Get(".*", plain(&DevSite::browser_page));
  auto not_found = [this](const httplib::Request& req, httplib::Response& res) {
    route(req, res, {},
          [](const httplib::Request&, httplib::Response& s) { send_error(s, 404, "not found"); });
  };
  server.Post(".*", not_found);
  server.Put(".*", not_found);
  server.Delete(".*", not_found);
  server.Patch(".*", not_found);
}

// ------------------------------------------------------- program endpoints

void DevSite::upload(const httplib::Request& req, httplib::Response& res,
                     const std::vector<StreamedPart>& parts) {
  // The lock is held to the end, since account points into the state and the new replay's id,
  // index and position must agree. The checks run before the allowance is touched, so a request
  // refused with 401, 409 or 400 uses none of it.
  std::lock_guard lock(mutex_);
  const Account* account = account_of(req);
  if (account == nullptr) return send_error(res, 401, "invalid or missing API token");
  if (account->player < 0) return send_error(res, 409, "no player profile is linked to this account");
  const StreamedPart* file = nullptr;
  for (const auto& p : parts) {
    if (p.info.name == "file") {
      file = &p;
      break;
    }
  }
  if (file == nullptr) return send_error(res, 400, "multipart part \"file\" is missing");

  std::int64_t now_ms = unix_ms_now();
  int retry_after = 0;
  // Counted by account id, so all tokens of one account share the allowance.
  auto& times = state_.upload_times[account->id];
  if (allowance_left(times, 3600 * 1000, state_.limits.uploads_per_hour, now_ms, retry_after) <= 0) {
    res.set_header("Retry-After", std::to_string(retry_after));
    return send_error(res, 429, "upload limit reached, try again later");
  }
  // From here on the upload counts, even if the file turns out to be a duplicate or too short to
  // keep.
  times.push_back(now_ms);

  UploadRecord rec;
  rec.at_ms = now_ms;
  rec.account = account->id;
  rec.file_name = file->info.filename;
  rec.size = file->info.size;
  rec.sha256 = file->info.sha256;
  json answer;
  // Identical content is answered with the ids of the existing replay, whoever uploaded it, and no
  // second one is made. This comes before the size test, so a known file is recognised even when
  // it is short.
  if (auto it = state_.replay_by_hash.find(rec.sha256); it != state_.replay_by_hash.end()) {
    const Replay& r = state_.world.replays[it->second];
    rec.replay_id = r.id;
    rec.match_id = r.match_id;
    rec.already_existed = true;
  } else if (file->info.size < state_.limits.short_replay_bytes) {
    rec.replay_id = 0;  // under two minutes: accepted, not kept
  } else {
    Replay r;
    r.id = state_.next_replay_id++;
    r.match_id = ++state_.next_match_id;
    r.status = "PROCESSING";
    // Without a delay in the demo switches the replay is not scheduled for ranking. The lower
    // bound of 1 keeps 0 free, as rank_due_replays reads 0 as not scheduled.
    if (auto after = rank_after_seconds(state_.demo))
      r.ranks_at = std::max<std::int64_t>(1, now_ms / 1000 + *after);
    const Player& me = state_.world.players[static_cast<std::size_t>(account->player)];
    ReplaySlot mine{account->player, me.name, me.ratings.empty() ? "space_marine_race" : me.ratings[0].race,
                    std::nullopt, std::nullopt};
    // The opponent is derived from the content so the same file always shows the same game.
    std::size_t other =
        1 + std::stoul(rec.sha256.substr(0, 6), nullptr, 16) % (state_.world.players.size() - 1);
    // Six hex digits modulo the player count less one, plus 1, give an index from 1 to the last,
    // so player 0 is not picked. With 41 players, "00002d" is 45, 45 % 40 is 5, and the opponent
    // is player 6.
    const Player& them = state_.world.players[other];
    // Newcomers have no rating yet, and so no race of their own to show.
    ReplaySlot theirs{static_cast<int>(other), them.name,
                      them.ratings.empty() ? "space_marine_race" : them.ratings[0].race, std::nullopt, std::nullopt};
    r.teams = {{mine}, {theirs}};
    // The next two digits choose one of the first six maps: "1f" is 31, and 31 % 6 is 1.
    r.map = static_cast<int>(std::stoul(rec.sha256.substr(6, 2), nullptr, 16) % 6);
    // Derived from the size, between 120 and 2519 seconds: 5000 bytes give 120 + 200 = 320. The
    // game is then dated so that it ended 30 seconds before the upload.
    r.duration_seconds = 120 + static_cast<int>(rec.size % 2400);
    r.uploaded_at = now_ms / 1000;
    r.played_at = r.uploaded_at - r.duration_seconds - 30;
    r.uploader = account->id;
    r.file_name = rec.file_name;
    r.sha256 = rec.sha256;
    r.size = rec.size;
    // A file too large to be kept still gets its replay entry, but without content for download()
    // to return.
    if (file->kept) r.bytes = file->bytes;
    rec.replay_id = r.id;
    rec.match_id = r.match_id;
    // The current size is the position the new replay is about to take, so the index must be
    // written before push_back; r is also moved from there.
    state_.replay_by_hash[r.sha256] = state_.world.replays.size();
    state_.world.replays.push_back(std::move(r));
  }
  answer["replayId"] = rec.replay_id;
  // null for a short upload, which has no match and carries replay id 0.
  answer["matchId"] = rec.match_id ? json(*rec.match_id) : json(nullptr);
  answer["alreadyExisted"] = rec.already_existed;
  state_.uploads.push_back(rec);
  send_json(res, 200, answer);
}

void DevSite::replays_status(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const Account* account = account_of(req);
  if (account == nullptr) return send_error(res, 401, "invalid or missing API token");
  if (account->player < 0) return send_error(res, 409, "no player profile is linked to this account");
  int retry_after = 0;
  // Asking drops expired stamps but uses up nothing. The result can be negative after the limit
  // was lowered, so it is clamped to 0 for the answer.
  int left = allowance_left(state_.upload_times[account->id], 3600 * 1000, state_.limits.uploads_per_hour,
                            unix_ms_now(), retry_after);
  send_json(res, 200, json{{"ok", true}, {"uploadsLeftThisHour", std::max(0, left)}});
}

void DevSite::pairing_start_page(const httplib::Request& req, httplib::Response& res) {
  std::string state = req.get_param_value("state");
  if (state.empty()) return send_html(res, 400, "Link the uploader", "This address has no pairing state.");
  const std::string challenge = req.get_param_value("code_challenge");
  // The method matters once a challenge is sent; without one the pairing is stored with an empty
  // challenge, and the claim asks for no verifier.
  if (!challenge.empty() && req.get_param_value("code_challenge_method") != "S256")
    return send_html(res, 400, "Link the uploader", "Only the S256 code challenge method is supported.");
  std::lock_guard lock(mutex_);
  if (state_.browser_account.empty() || !state_.accounts.contains(state_.browser_account)) {
    return send_html(res, 401, "Sign in first", "Nobody is signed in on this site in this browser.");
  }
  // Opening the page is the confirmation: pairing_claim finds this entry by its state. Opening it
  // again with the same state replaces the account and the challenge.
  state_.pairings[state] = State::Pairing{state_.browser_account, challenge};
  const Account& account = state_.accounts.at(state_.browser_account);
  send_html(
      res, 200, "Uploader linked",
      "The uploader is now connected to the account " + account.display_name + ". You can close this page.");
}

void DevSite::pairing_claim(const httplib::Request& req, httplib::Response& res) {
  std::string state = req.get_param_value("state");
  if (state.empty()) return send_error(res, 400, "state is missing");
  std::lock_guard lock(mutex_);
  auto it = state_.pairings.find(state);
  // Until the page has been opened there is no entry, so a client can repeat the claim while it
  // gets 404.
  if (it == state_.pairings.end()) return send_error(res, 404, "not confirmed in the browser yet");
  // The state alone may have been seen by anyone (it travels in the page's address); a claim for a
  // page opened with a challenge must prove it holds the verifier. A wrong one leaves the pairing
  // to its rightful claimer.
  if (!it->second.challenge.empty()) {
    const std::string verifier = req.get_param_value("code_verifier");
    if (verifier.empty()) return send_error(res, 400, "code_verifier is missing");
    if (pkce_s256_challenge(verifier) != it->second.challenge)
      return send_error(res, 400, "code_verifier does not match the code challenge");
  }
  std::string account = it->second.account;
  // A pairing can be claimed once. The account is copied first because erasing invalidates the
  // iterator.
  state_.pairings.erase(it);
  send_json(res, 200, json{{"token", mint_token(account)}});
}

void DevSite::ping(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  // A pure token check: the empty object confirms that the token is known, with or without a
  // player profile.
  if (account_of(req) == nullptr) return send_error(res, 401, "invalid or missing API token");
  send_json(res, 200, json::object());
}

void DevSite::me(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const Account* account = account_of(req);
  if (account == nullptr) return send_error(res, 401, "invalid or missing API token");
  json body{{"id", account->id}, {"displayName", account->display_name}};
  if (!account->avatar.empty()) body["avatar"] = account->avatar;
  if (account->player >= 0) {
    const Player& p = state_.world.players[static_cast<std::size_t>(account->player)];
    body["linkedPlayerHash"] = p.hash;
    body["linkedPlayerName"] = p.name;
  } else {
    // Sent as an explicit null when there is no player, whereas a missing avatar is simply left
    // out.
    body["linkedPlayerHash"] = nullptr;
  }
  send_json(res, 200, body);
}

void DevSite::steam_signin(const httplib::Request& req, httplib::Response& res) {
  static constexpr std::string_view kPrefix = "tallyhawk-test-ticket:";
  std::string ticket = req.get_param_value("ticket");
  std::string text;
  // The ticket is the hex form of the prefix followed by a Steam id; anything else gets 400.
  if (ticket.empty() || !hex_decode(ticket, text) || !text.starts_with(kPrefix)) {
    return send_error(res, 400, "invalid Steam ticket");
  }
  std::string steam_id = text.substr(kPrefix.size());
  // Requires 1 to 20 decimal digits after the prefix. A well-formed id that the site does not know
  // gets 403 further down, so the two cases can be told apart.
  if (steam_id.empty() || steam_id.size() > 20 ||
      !std::all_of(steam_id.begin(), steam_id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return send_error(res, 400, "invalid Steam ticket");
  }
  std::lock_guard lock(mutex_);
  auto it = state_.steam.find(steam_id);
  // The second test covers ids mapped on the command line to an account that does not exist.
  if (it == state_.steam.end() || !state_.accounts.contains(it->second)) {
    return send_error(res, 403, "this Steam account is not known to the site");
  }
  send_json(res, 200, json{{"token", mint_token(it->second)}});
}

void DevSite::download(const httplib::Request& req, httplib::Response& res) {
  std::uint64_t id = std::stoull(req.matches[1].str());
  std::lock_guard lock(mutex_);
  // Callers without a token share one allowance under this key. A token that is sent but not known
  // is refused, not counted as anonymous.
  std::string key = "anonymous";
  if (!bearer_token(req).empty()) {
    const Account* account = account_of(req);
    if (account == nullptr) return send_error(res, 401, "invalid API token");
    key = account->id;
  }
  Replay* replay = nullptr;
  for (auto& r : state_.world.replays) {
    if (r.id == id) replay = &r;
  }
  if (replay == nullptr) return send_error(res, 404, "no such replay");
  int retry_after = 0;
  auto& times = state_.download_times[key];
  // Checked after the lookup, so asking for an unknown replay uses up nothing.
  if (allowance_left(times, 86400 * 1000, state_.limits.downloads_per_day, unix_ms_now(), retry_after) <= 0) {
    res.set_header("Retry-After", std::to_string(retry_after));
    return send_error(res, 429, "daily download limit reached");
  }
  std::string bytes;
  if (replay->bytes) {
    bytes = *replay->bytes;
  } else if (replay->synthetic) {
    // Generated replays store no bytes; their content is made from the id when needed.
    bytes = demo_replay_bytes(replay->id);
  } else {
    return send_error(res, 404, "the development site did not keep this replay's content");
  }
  // Counted once there is content to send, so the 404 just above costs no allowance.
  times.push_back(unix_ms_now());
  replay->downloads++;
  std::string name = replay->file_name.empty() ? "replay_" + std::to_string(id) + ".rec" : replay->file_name;
  // Plain fallback for the header: quotes, backslashes and each byte outside ASCII become "_", so
  // "Ж.rec" turns into "__.rec", one mark per byte. The second parameter, filename*, carries the
  // full name percent-encoded.
  std::string ascii;
  for (char c : name)
    ascii.push_back(static_cast<unsigned char>(c) < 0x80 && c != '"' && c != '\\' ? c : '_');
  res.set_header("Content-Disposition",
                 "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percent_encode(name));
  res.status = 200;
  res.set_content(bytes, "application/octet-stream");
}

void DevSite::report(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  std::string key = "anonymous";
  // Same keys as in download(): the account id, or one shared allowance for callers without a
  // token.
  if (!bearer_token(req).empty()) {
    const Account* account = account_of(req);
    if (account == nullptr) return send_error(res, 401, "invalid API token");
    key = account->id;
  }
  int retry_after = 0;
  auto& times = state_.report_times[key];
  if (allowance_left(times, 3600 * 1000, state_.limits.reports_per_hour, unix_ms_now(), retry_after) <= 0) {
    res.set_header("Retry-After", std::to_string(retry_after));
    return send_error(res, 429, "report limit reached");
  }
  // The report's text is not examined here; the journal already took its form fields in route().
  times.push_back(unix_ms_now());
  send_json(res, 200, json{{"ok", true}});
}

void DevSite::update_files(const httplib::Request& req, httplib::Response& res) {
  std::string file = req.matches[1].str();
  std::lock_guard lock(mutex_);
  if (file == "version.txt") {
    if (state_.update_version.empty()) return send_error(res, 404, "no version published");
    res.status = 200;
    return res.set_content(state_.update_version + "\n", "text/plain; charset=utf-8");
  }
  // Applies to the build, its checksum and its signature alike; the version file above is served
  // even without a build.
  if (!state_.update_bytes) return send_error(res, 404, "no build published");
  res.status = 200;
  // One published build under each system's name: the Windows and the Linux program fetch their own.
  const std::string checksum_suffix = ".sha256";
  const std::string signature_suffix = ".sig";
  if (file.ends_with(signature_suffix)) {
    // Chooses which signature is served, so that a client's check can be tried against bad ones:
    // none, text that is no signature, one made without the site's key, or one over different
    // bytes. Any other value signs the published bytes with the loaded key.
    const auto& mode = state_.update_signature;
    if (signing_key_pem_.empty() || mode == "missing") return send_error(res, 404, "no signature published");
    std::string signature;
    if (mode == "garbage")
      signature = "not a signature";
    else
      signature = sign_sha256(mode == "other-key" ? std::string() : signing_key_pem_,
                              mode == "other-build" ? *state_.update_bytes + " and more" : *state_.update_bytes);
    return res.set_content(signature, "application/octet-stream");
  }
  if (!file.ends_with(checksum_suffix))
    return res.set_content(*state_.update_bytes, "application/octet-stream");
  // Removes the suffix so that the checksum line names the build that was asked for:
  // "tallyhawk-uploader.exe.sha256" yields the digest, two spaces and "tallyhawk-uploader.exe".
  const std::string build = file.substr(0, file.size() - checksum_suffix.size());
  // A text set in the state replaces the computed line as it stands, so a checksum that does not
  // match the build can be served.
  std::string text = state_.update_sha_text ? *state_.update_sha_text
                                            : sha256_hex(*state_.update_bytes) + "  " + build + "\n";
  res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace devsite
