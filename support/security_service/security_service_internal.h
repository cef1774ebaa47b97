// What the three parts of the security service share: the process-wide state and its lock, the
// connection's hold for the store, and the calls each part makes into another. The store
// (security_service_store.cpp) holds every statement, the windows (security_service_windows.cpp)
// every dialog and message, and security_service.cpp the settings, secrets, checks, sessions and
// the wx_ entry points. Only those three files include this header; everyone else uses
// security_service.h. The design notes are in security_service.h.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql.h"
#include "platform/ui.h"
#include "support/security_service/security_service.h"

namespace security_service::internal {

// ---- State (notes 3 and 6 of security_service.h) -----------------------------------------------

// An operator logged in through this process.
struct Session {
    Operator op;        // the operator logged in, as read at login (or at wx_ChangeLoginEx)
    std::string title;  // the login window's title, reused by wx_ChangeLoginEx
};

// Everything the service keeps between calls; one per process, guarded by stateMutex().
struct State {
    // Set-up
    Settings settings;     // what wx_SetPath and wx_SetDefaultFont stored
    std::string fieldKey;  // cp1252 key text of the field cipher; "" until fieldKey() reads it

    // Sessions (note 3)
    std::map<Handle, Session> sessions;  // open sessions by handle
    Handle nextHandle = 1;               // the handle the next session gets
    Handle current = 0;                  // the latest session added; 0 when none
};

// Guards state(). Held only for reading or changing it: never while a statement runs or a window
// is open, and never around a StoreLock (which is taken first when both are needed).
std::mutex& stateMutex();

// The one State of the process; use only under stateMutex().
State& state();

// Holds tav00's connection for one call of the service (platform/sql.h note 5): the service's
// statements, and its transaction from BEGIN to COMMIT, run with no other thread's between them.
// Taken by the public store functions only; the store's *Locked helpers expect it held. It is
// the outermost lock: stateMutex may be taken inside it, never the reverse. A thread that holds
// the connection already (inside its own transaction, say) goes on at once, so tav00's callers
// and the service cannot wait for each other.
class StoreLock {
  public:
    StoreLock();

  private:
    platform::sql::Connection::Use use_;  // the hold itself, released with the lock
};

// The store tables' names without prefix, in StoreTable's order.
inline constexpr std::string_view kTableNames[] = {"wdxs21", "wdxs22", "wdxs23", "wdxs24"};

// The schema prefix wx_SetPath stored ("wardex."). Takes stateMutex.
std::string currentPrefix();

// ---- Values (security_service.cpp)
// ---------------------------------------------------------------

// Whether the text holds a control character (below 0x20, or 0x7F).
bool hasControl(std::string_view value);
// Whether every character of the UTF-8 text exists in cp1252.
bool isCp1252(std::string_view value);

// ---- Sessions (security_service.cpp) -----------------------------------------------------------

// The session of `handle` (0: the current one), as a copy; nullopt when there is none.
std::optional<Session> session(Handle handle);

// The session's operator as the store has it now (its group may have changed since the login);
// nullopt for handle 0 or an unknown handle, for an operator removed meanwhile, and when the
// operators cannot be read (then *outcome says why).
std::optional<Operator> currentOperator(Handle handle, Outcome* outcome);

// ---- Store (security_service_store.cpp) --------------------------------------------------------

// Shows (or, for nullopt, stops showing) an operator on tav00's connection (note 4). Takes the
// StoreLock. A failure only costs the entry in the list of users logged in, so it is not
// reported.
void markConnection(std::optional<std::int16_t> number);

// The users logged in now (note 4), one "login - workstation" line each, in no order; an
// operator whose login cannot be decoded or who is gone shows as "nº <number>". nullopt with
// *outcome set when the server's list or the operators cannot be read. Takes the StoreLock.
std::optional<std::vector<std::string>> loggedInLines(Outcome* outcome);

// ---- Windows and messages (security_service_windows.cpp) ---------------------------------------
// None of them may be called while holding the StoreLock or stateMutex (platform/sql.h note 7).

// The store could not be read: an error message with problemText(outcome).
void showStoreFailure(const Outcome& outcome);

// A login given with the call that matches an operator, else the login window titled `title`
// (kLoginAttempts tries). nullopt: cancelled, refused or failed (the messages are shown here).
std::optional<Operator> logIn(std::string_view title, std::string_view login,
                              std::string_view password);

// The supervisor behind a session; nullopt after the "SupervisorOnly" (or store) message.
std::optional<Operator> supervisor(Handle handle);

// The rights editor of `procedureName` over `operators` (by number, not empty), with the bit
// names of wx_SetAccess. Returns true when a mask was saved.
bool editRights(std::vector<Operator> operators, std::string_view procedureName,
                std::string_view bitNames, int application);

// The user maintenance window, run by supervisor `self` (who may not remove themself).
void browseOperators(std::int16_t self);

// The change-password window of operator `self` (current password, new one twice), with its
// closing message. Returns true when the password was changed.
bool changeOwnPassword(const Operator& self);

// Shows the list of users logged in (lines separated by "|"; "" for none).
void showLoggedIn(std::string_view list);

// Shows standard message `identifier` (an unknown one shows itself); the button chosen.
platform::ui::Button showStandardMessage(std::string_view identifier);

}  // namespace security_service::internal
