// The control interface under /__control/: tests and the README's walkthrough
// use it to script faults, manage accounts and tokens, and read what arrived.
#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

#include "site.hpp"
#include "util.hpp"

namespace devsite {

using nlohmann::json;

namespace {

// It returns void, so the handlers below can answer and leave in one statement with "return
// send_json(...)".
void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Thrown while a request's members are read and caught at the end of control_post, which answers
// 400 with this text as the message. The text therefore reaches the caller and should name the
// member at fault.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An absent member and a null one are treated alike: an error when required, otherwise an empty
// string. A value of another type is an error even when the member is optional. An empty string
// passes even when required, so a caller that needs some text has to check for it, as the token
// endpoint does.
std::string text_member(const json& body, const char* name, bool required = true) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) {
    if (required) throw BadRequest(std::string("\"") + name + "\" is required");
    return {};
  }
  if (!it->is_string()) throw BadRequest(std::string("\"") + name + "\" must be a string");
  return it->get<std::string>();
}

// Builds one scripted answer from a JSON object; members left out keep the defaults of
// ScriptedAnswer. The method argument comes from the enclosing request and applies only when the
// answer has no method of its own. With the short form of a script request, the object passed is
// the whole request body.
ScriptedAnswer parse_answer(const json& a, const std::string& method) {
  if (!a.is_object()) throw BadRequest("an answer must be an object");
  ScriptedAnswer s;
  s.method = a.contains("method") ? text_member(a, "method") : method;
  if (a.contains("status")) {
    if (!a["status"].is_number_integer()) throw BadRequest("\"status\" must be an integer");
    s.status = a["status"].get<int>();
    if (*s.status < 100 || *s.status > 999) throw BadRequest("\"status\" must be 100-999");
  }
  if (a.contains("body")) {
    // A string is sent as it stands, while any other JSON value is sent as its text and typed as
    // JSON, so {"ok":true} can be written without quoting it.
    s.body = a["body"].is_string() ? a["body"].get<std::string>() : a["body"].dump();
    if (!a["body"].is_string()) s.content_type = "application/json";
  }
  // Read after the body, so that an explicit type replaces the one the body's form has set.
  if (a.contains("contentType")) s.content_type = text_member(a, "contentType");
  if (a.contains("retryAfter") && !a["retryAfter"].is_null()) {
    // The value is kept as text without a check, so 30 and "30" give the same header and a test
    // can also script a malformed one. Null counts as absent.
    s.retry_after = a["retryAfter"].is_string() ? a["retryAfter"].get<std::string>() : a["retryAfter"].dump();
  }
  if (a.contains("headers")) {
    if (!a["headers"].is_object()) throw BadRequest("\"headers\" must be an object");
    for (const auto& [k, v] : a["headers"].items())
      s.headers.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
  }
  if (a.contains("delayMs")) {
    if (!a["delayMs"].is_number_integer() || a["delayMs"].get<int>() < 0)
      throw BadRequest("\"delayMs\" must be >= 0");
    s.delay_ms = a["delayMs"].get<int>();
  }
  // Only a literal true closes the connection; 1 or "true" counts as false and is not refused.
  if (a.contains("close")) s.close = a["close"].is_boolean() && a["close"].get<bool>();
  if (a.contains("bodyBytes")) {
    // The parser stores integers without a minus sign as unsigned, so this refuses -1 as well as
    // 1.5 and strings.
    if (!a["bodyBytes"].is_number_unsigned()) throw BadRequest("\"bodyBytes\" must be >= 0");
    s.body_bytes = a["bodyBytes"].get<std::uint64_t>();
  }
  return s;
}

json entry_json(const JournalEntry& e) {
  // Query and form fields become a list of name and value objects, because an object keyed by name
  // would lose repeated names and their order.
  auto pairs = [](const std::vector<std::pair<std::string, std::string>>& list) {
    json out = json::array();
    for (const auto& [k, v] : list) out.push_back(json{{"name", k}, {"value", v}});
    return out;
  };
  json headers = json::object();
  for (const auto& [k, v] : e.headers) {
    // Headers do become an object, so values of a repeated name are joined: "a" followed by "b" is
    // shown as "a, b".
    headers[k] = headers.contains(k) ? headers[k].get<std::string>() + ", " + v : v;
  }
  json parts = json::array();
  for (const auto& p : e.parts) {
    parts.push_back(json{{"name", p.name},
                         {"filename", p.filename},
                         {"contentType", p.content_type},
                         {"size", p.size},
                         {"sha256", p.sha256}});
  }
  json entry{{"seq", e.seq},          {"atMs", e.at_ms},         {"method", e.method},
             {"path", e.path},        {"query", pairs(e.query)}, {"headers", headers},
             {"form", pairs(e.form)}, {"parts", parts},          {"status", e.status},
             {"closed", e.closed},    {"scripted", e.scripted}};
  // The member is left out, not set to null, when no count was recorded.
  if (e.sent_bytes) entry["sentBytes"] = *e.sent_bytes;
  return entry;
}

bool iequals(std::string_view a, std::string_view b) {
  // Given both ends, std::equal returns false for different lengths instead of reading past the
  // shorter text. The casts are needed because tolower is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// Other local users and any web page in a browser on this machine can reach the port too. The
// secret keeps them out; the Host check defeats a name rebound to 127.0.0.1; and a page cannot
// send application/json (nor the secret's header) across origins without a preflight it fails.
std::optional<std::pair<int, std::string>> DevSite::control_refusal(const httplib::Request& req) const {
  // This check has to come first: with an empty secret, a request without the header would compare
  // equal further down.
  if (options_.control_secret.empty())
    return std::pair{403, "the control interface is off; start the site with --control-secret-file"};
  const std::string host_header = req.get_header_value("Host");
  std::string_view host = host_header;
  // Cuts the port off, so "localhost:8080" is compared as "localhost"; a header without a colon is
  // compared whole.
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  if (host != "127.0.0.1" && !iequals(host, "localhost"))
    return std::pair{403, "a control request must be addressed to 127.0.0.1 or localhost"};
  const std::string given = req.get_header_value("X-Control-Secret");
  const std::string& secret = options_.control_secret;
  // The lengths are compared first because the memory comparison reads secret.size() bytes from
  // both sides. CRYPTO_memcmp takes the same time wherever the bytes differ, so the duration of an
  // answer does not tell how much of a guess was right.
  if (given.size() != secret.size() || CRYPTO_memcmp(given.data(), secret.data(), secret.size()) != 0)
    return std::pair{403, "a control request must carry this run's secret in X-Control-Secret"};
  if (req.method == "POST") {
    const std::string type_header = req.get_header_value("Content-Type");
    std::string_view type = type_header;
    // Parameters are dropped, so "application/json; charset=utf-8" is accepted. Without a
    // semicolon find gives npos and the whole text is kept.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    if (!iequals(type, "application/json"))
      return std::pair{415, "a control request sends its body as application/json"};
  }
  return std::nullopt;
}

// Reads state_ without locking; control_get and control_post call it with mutex_ already held.
// Most of the changing endpoints answer with it, so a caller sees the result of its change at
// once.
json DevSite::state_json() const {
  json accounts = json::array();
  for (const auto& [id, a] : state_.accounts) {
    json acc{{"id", id}, {"displayName", a.display_name}, {"notOnSite", a.not_on_site}};
    // An account stores its player as an index into the world's list, with a negative number for
    // none. The caller gets the player's hash instead, the same value that the link endpoint
    // accepts.
    acc["player"] =
        a.player >= 0 ? json(state_.world.players[static_cast<std::size_t>(a.player)].hash) : json(nullptr);
    accounts.push_back(std::move(acc));
  }
  // How many tokens each account has, never the tokens themselves.
  json tokens = json::object();
  // Counts per account: value() supplies 0 the first time an account is met, so two tokens of one
  // account take its number to 1 and then 2.
  for (const auto& [token, account] : state_.tokens) tokens[account] = tokens.value(account, 0) + 1;
  json steam = json::object();
  for (const auto& [id, account] : state_.steam) steam[id] = account;
  json scripts = json::object();
  for (const auto& [path, queue] : state_.scripts) scripts[path] = queue.size();
  json update{{"version", state_.update_version}};
  update["size"] = state_.update_bytes ? json(state_.update_bytes->size()) : json(nullptr);
  update["sha256"] = state_.update_bytes ? json(sha256_hex(*state_.update_bytes)) : json(nullptr);
  // Without a signing key the answer is "missing" whatever mode was chosen, since nothing can be
  // signed.
  update["signature"] = signing_key_pem_.empty() ? "missing" : state_.update_signature;
  return json{
      {"accounts", accounts},
      {"tokens", tokens},
      {"steam", steam},
      {"browserAccount", state_.browser_account.empty() ? json(nullptr) : json(state_.browser_account)},
      {"limits",
       {{"uploadsPerHour", state_.limits.uploads_per_hour},
        {"downloadsPerDay", state_.limits.downloads_per_day},
        {"reportsPerHour", state_.limits.reports_per_hour},
        {"shortReplayBytes", state_.limits.short_replay_bytes}}},
      {"update", update},
      {"scripts", scripts},
      {"journalNext", state_.next_seq},
      {"uploads", state_.uploads.size()},
      {"replays", state_.world.replays.size()},
      {"accountState", state_.account_state.empty() ? json(nullptr) : json(state_.account_state)},
      {"demo", switches_json(state_.demo)}};
}

// The lower bound is inclusive: of entries 5, 6 and 7, since 6 gives 6 and 7. An empty path
// matches all entries, any other has to be equal. "next" is reported even when no entry matches,
// so a caller can note it before an action and later ask only for what that action caused. The
// caller must hold mutex_.
json DevSite::journal_json(std::uint64_t since, const std::string& path) const {
  json entries = json::array();
  for (const auto& e : state_.journal) {
    if (e.seq < since || (!path.empty() && e.path != path)) continue;
    entries.push_back(entry_json(e));
  }
  return json{{"entries", entries}, {"next", state_.next_seq}};
}

void DevSite::control_get(const httplib::Request& req, httplib::Response& res) {
  // Held until the answer is built, so one reply never mixes the state before and after another
  // control request.
  std::lock_guard lock(mutex_);
  if (req.path == "/__control/state") return send_json(res, 200, state_json());
  if (req.path == "/__control/journal") {
    std::uint64_t since = 0;
    try {
      // stoull throws both for text that does not start with a number and for one too large;
      // either ends as a 400. Without the parameter, since stays 0 and the whole journal
      // qualifies.
      if (req.has_param("since")) since = std::stoull(req.get_param_value("since"));
    } catch (const std::exception&) {
      return send_json(res, 400, json{{"message", "since must be a number"}});
    }
    return send_json(res, 200, journal_json(since, req.get_param_value("path")));
  }
  if (req.path == "/__control/uploads") {
    json out = json::array();
    for (const auto& u : state_.uploads) {
      out.push_back(json{{"atMs", u.at_ms},
                         {"account", u.account},
                         {"fileName", u.file_name},
                         {"size", u.size},
                         {"sha256", u.sha256},
                         {"replayId", u.replay_id},
                         {"matchId", u.match_id ? json(*u.match_id) : json(nullptr)},
                         {"alreadyExisted", u.already_existed}});
    }
    return send_json(res, 200, out);
  }
  if (req.path == "/__control/demo") {
    return send_json(res, 200,
                     json{{"switches", switches_json(state_.demo)}, {"choices", switch_choices_json()}});
  }
  send_json(res, 404, json{{"message", "unknown control endpoint"}});
}

void DevSite::control_post(const httplib::Request& req, httplib::Response& res) {
  // A request without a body counts as an empty object, so endpoints whose members are all
  // optional can be called bare.
  json body = json::object();
  if (!req.body.empty()) {
    // With exceptions turned off the parser returns a discarded value for bad JSON. That matters
    // here because this line runs before the try block that turns exceptions into answers.
    body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return send_json(res, 400, json{{"message", "the body must be a JSON object"}});
    }
  }
  // The state is rebuilt outside the lock: generating the demo world takes a moment.
  if (req.path == "/__control/reset") {
    State fresh = initial_state();
    std::lock_guard lock(mutex_);
    std::uint64_t next_seq = state_.next_seq;
    state_ = std::move(fresh);
    state_.next_seq = next_seq;  // sequence numbers never repeat, so "since" stays valid
    return send_json(res, 200, state_json());
  }
  // One lock covers everything below, so each request is checked and applied without another one
  // in between. The reset branch returns before this line and so never takes mutex_ twice.
  std::lock_guard lock(mutex_);
  try {
    const std::string& p = req.path;
    if (p == "/__control/script") {
      std::string path = text_member(body, "path");
      if (!path.starts_with("/")) throw BadRequest("\"path\" must start with /");
      std::string method = text_member(body, "method", false);
      // The answers are collected first and queued only when all of them have parsed, so one bad
      // answer in a list leaves the path's queue as it was.
      std::vector<ScriptedAnswer> answers;
      if (body.contains("answers")) {
        if (!body["answers"].is_array()) throw BadRequest("\"answers\" must be an array");
        for (const auto& a : body["answers"]) answers.push_back(parse_answer(a, method));
      } else {
        // The short form describes one answer in the body itself and repeats it: "times": 3 queues
        // three equal copies.
        int times = body.value("times", 1);
        if (times < 1) throw BadRequest("\"times\" must be at least 1");
        ScriptedAnswer a = parse_answer(body, method);
        answers.assign(static_cast<std::size_t>(times), a);
      }
      // New answers go behind those already waiting, and "queued" is the total: two waiting and
      // three added give 5.
      auto& queue = state_.scripts[path];
      for (auto& a : answers) queue.push_back(std::move(a));
      return send_json(res, 200, json{{"path", path}, {"queued", queue.size()}});
    }
    if (p == "/__control/script/clear") {
      // Without a path every script is cleared; a path that has no script is accepted and changes
      // nothing.
      std::string path = text_member(body, "path", false);
      if (path.empty())
        state_.scripts.clear();
      else
        state_.scripts.erase(path);
      return send_json(res, 200, json::object());
    }
    if (p == "/__control/tokens") {
      std::string account = text_member(body, "account", false);
      if (account.empty()) account = "linked";
      if (!state_.accounts.contains(account)) throw BadRequest("unknown account " + account);
      // The caller chooses the token: no answer of the control interface ever carries one.
      const std::string token = text_member(body, "token");
      if (token.empty()) throw BadRequest("\"token\" must not be empty");
      // Assigning a token that already exists moves it to the named account; an account may hold
      // several tokens.
      state_.tokens[token] = account;
      return send_json(res, 200, json{{"account", account}});
    }
    if (p == "/__control/tokens/revoke") {
      std::string token = text_member(body, "token", false);
      std::string account = text_member(body, "account", false);
      std::size_t revoked = 0;
      // A given token decides alone and the account is then ignored; the account counts only when
      // no token is given, and then all its tokens go. With neither, nothing is revoked and the
      // answer is 0.
      for (auto it = state_.tokens.begin(); it != state_.tokens.end();) {
        if ((!token.empty() && it->first == token) ||
            (token.empty() && !account.empty() && it->second == account)) {
          // Erasing invalidates the iterator, so the loop continues from the one erase returns and
          // advances by itself only when an entry is kept.
          it = state_.tokens.erase(it);
          ++revoked;
        } else {
          ++it;
        }
      }
      return send_json(res, 200, json{{"revoked", revoked}});
    }
    if (p == "/__control/accounts") {
      std::string id = text_member(body, "account");
      // Has to be asked before the next line, because operator[] creates the account when it is
      // absent. The answer decides below whether a request without an avatar gets the default one
      // or leaves the present one alone.
      bool fresh = !state_.accounts.contains(id);
      Account& a = state_.accounts[id];
      a.id = id;
      if (body.contains("displayName")) a.display_name = text_member(body, "displayName");
      // Applies to new accounts and also to a display name that was sent empty, so an account
      // always has a name to show.
      if (a.display_name.empty()) a.display_name = id;
      if (body.contains("avatar"))
        a.avatar = text_member(body, "avatar", false);  // null or "": no avatar
      else if (fresh)
        a.avatar = "/img/avatars/5.png";
      if (body.contains("notOnSite"))
        a.not_on_site = body["notOnSite"].is_boolean() && body["notOnSite"].get<bool>();
      return send_json(res, 200, state_json());
    }
    if (p == "/__control/accounts/link" || p == "/__control/accounts/unlink") {
      std::string id = text_member(body, "account");
      auto it = state_.accounts.find(id);
      if (it == state_.accounts.end()) throw BadRequest("unknown account " + id);
      if (p.ends_with("/unlink")) {
        // -1 is the mark for no player, which state_json reports as null.
        it->second.player = -1;
        if (body.contains("notOnSite"))
          it->second.not_on_site = body["notOnSite"].is_boolean() && body["notOnSite"].get<bool>();
      } else {
        std::string hash = text_member(body, "player", false);
        int index = -1;
        const auto& players = state_.world.players;
        for (std::size_t i = 0; i < players.size(); ++i) {
          // Without a hash, the first player that has a hash and a negative clan index is taken;
          // with one, the hash has to match exactly. The search stops at the first match.
          if (hash.empty() ? (players[i].clan < 0 && !players[i].hash.empty()) : players[i].hash == hash) {
            index = static_cast<int>(i);
            break;
          }
        }
        if (index < 0) throw BadRequest("no player with that hash");
        it->second.player = index;
        // Linking to a player also takes back an earlier notOnSite mark.
        it->second.not_on_site = false;
      }
      return send_json(res, 200, state_json());
    }
    if (p == "/__control/browser") {
      std::string account = text_member(body, "account", false);
      // An empty account is allowed and means that no account is set for the browser; state_json
      // then shows null.
      if (!account.empty() && !state_.accounts.contains(account))
        throw BadRequest("unknown account " + account);
      state_.browser_account = account;
      return send_json(res, 200, state_json());
    }
    if (p == "/__control/steam") {
      std::string id = text_member(body, "steamId");
      std::string account = text_member(body, "account", false);
      // Leaving the account out removes the mapping for this id, and removing one that does not
      // exist is not an error.
      if (account.empty())
        state_.steam.erase(id);
      else if (!state_.accounts.contains(account))
        throw BadRequest("unknown account " + account);
      else
        state_.steam[id] = account;
      return send_json(res, 200, state_json());
    }
    if (p == "/__control/limits") {
      // Sets one limit if the request names it and otherwise keeps it. The target's own type
      // decides the conversion; decltype gives a reference for out, so the reference has to be
      // stripped before get can use it.
      auto number = [&](const char* name, auto& out) {
        if (!body.contains(name)) return;
        if (!body[name].is_number_integer())
          throw BadRequest(std::string("\"") + name + "\" must be an integer");
        out = body[name].get<std::remove_reference_t<decltype(out)>>();
      };
      number("uploadsPerHour", state_.limits.uploads_per_hour);
      number("downloadsPerDay", state_.limits.downloads_per_day);
      number("reportsPerHour", state_.limits.reports_per_hour);
      number("shortReplayBytes", state_.limits.short_replay_bytes);
      // Forgets the recorded times of earlier uploads, downloads and reports, so that a test can
      // start counting afresh without resetting the rest of the state.
      if (body.value("resetCounters", false)) {
        state_.upload_times.clear();
        state_.download_times.clear();
        state_.report_times.clear();
      }
      return send_json(res, 200, state_json());
    }
    if (p == "/__control/update") {
      if (body.contains("version")) state_.update_version = text_member(body, "version", false);
      // The site never reads a file a request names: it would serve whatever the site's user can read.
      if (body.contains("path")) throw BadRequest("\"path\" is not accepted; send the build as \"content\"");
      // Absent keeps the present build, null removes it and a string replaces it, so a test can
      // change the version or the signature mode alone. The checksum text below follows the same
      // three cases.
      if (body.contains("content")) {
        if (body["content"].is_null())
          state_.update_bytes.reset();
        else
          state_.update_bytes = text_member(body, "content");
      }
      if (body.contains("signature")) {
        const std::string mode = text_member(body, "signature");
        if (mode != "valid" && mode != "missing" && mode != "other-key" && mode != "other-build" && mode != "garbage")
          throw BadRequest("\"signature\" is one of valid, missing, other-key, other-build, garbage");
        state_.update_signature = mode;
      }
      if (body.contains("sha256Text")) {
        if (body["sha256Text"].is_null())
          state_.update_sha_text.reset();
        else
          state_.update_sha_text = text_member(body, "sha256Text");
      }
      return send_json(res, 200, state_json());
    }
    if (p == "/__control/demo") {
      // Every switch is checked before any is set, so a bad request changes nothing.
      DemoSwitches next = state_.demo;
      for (const auto& [name, value] : body.items()) {
        if (!value.is_string()) throw BadRequest("demo switch " + name + ": the value must be a string");
        if (auto error = set_switch(next, name, value.get<std::string>())) throw BadRequest(*error);
      }
      state_.demo = next;
      // apply_switch is given the state and a name but no value, so the new values have to be
      // stored in state_.demo before it runs.
      for (const auto& [name, value] : body.items()) apply_switch(state_, name);
      return send_json(res, 200,
                       json{{"switches", switches_json(state_.demo)}, {"choices", switch_choices_json()}});
    }
    if (p == "/__control/account-state") {
      std::string account_state = text_member(body, "state");
      const auto& states = account_states();
      // The name is looked up before anything is applied, so an unknown one leaves the state
      // untouched.
      if (std::find(states.begin(), states.end(), account_state) == states.end())
        throw BadRequest("\"state\" must be one of linked, notlinked, notonsite, paused, rejected");
      apply_account_state(state_, account_state);
      return send_json(res, 200, state_json());
    }
    if (p == "/__control/replays/rank") {
      std::size_t ranked = 0;
      if (body.contains("replay")) {
        if (!body["replay"].is_number_unsigned()) throw BadRequest("\"replay\" must be a replay id");
        auto id = body["replay"].get<std::uint64_t>();
        auto it = std::find_if(state_.world.replays.begin(), state_.world.replays.end(),
                               [&](const Replay& r) { return r.id == id; });
        // A replay that is no longer PROCESSING is refused like an unknown id, so the same replay
        // cannot be ranked twice this way.
        if (it == state_.world.replays.end() || it->status != "PROCESSING")
          throw BadRequest("no PROCESSING replay with that id");
        rank_replay(state_.world, *it);
        ranked = 1;
      } else {
        for (auto& r : state_.world.replays) {
          // Synthetic replays are passed over when all are ranked at once; one of them can still
          // be ranked by giving its id.
          if (r.status == "PROCESSING" && !r.synthetic) {
            rank_replay(state_.world, r);
            ++ranked;
          }
        }
      }
      return send_json(res, 200, json{{"ranked", ranked}});
    }
    if (p == "/__control/journal/clear") {
      // The counter is left alone, so a "since" noted before the clearing still works for entries
      // that arrive later.
      state_.journal.clear();
      return send_json(res, 200, json{{"next", state_.next_seq}});
    }
  } catch (const BadRequest& e) {
    return send_json(res, 400, json{{"message", e.what()}});
  } catch (const json::exception& e) {
    // Type errors raised by the JSON library itself end here, for example when value() finds a
    // string in "times", so they too are answered with 400.
    return send_json(res, 400, json{{"message", e.what()}});
  }
  // Each endpoint above returns its own answer, so only a path that matched none of them gets
  // here.
  send_json(res, 404, json{{"message", "unknown control endpoint"}});
}

}  // namespace devsite
