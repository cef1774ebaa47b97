// The security service's windows and messages: login, password change, rights editor, user
// maintenance and the service's message boxes, written against platform/ui.h. They reach the
// store only through the public functions of security_service.h and never hold its lock or the
// state's while a window is open. Statements are in security_service_store.cpp; the wx_ entry
// points that open these windows are in security_service.cpp.
#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>

#include "platform/calendar.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/security_service/security_service.h"
#include "support/security_service/security_service_internal.h"

namespace security_service {

using namespace internal;

namespace {

namespace text = platform::text;
namespace ui = platform::ui;

// ---- Texts the service shows --------------------------------------------------------------------

constexpr std::string_view kCaption = "Segurança";
// Shown in the login window's message line, by itself when the login given with the call was
// refused, and as the start of the retry text with the attempt counter.
constexpr std::string_view kWrongLogin = "Usuário ou senha inválidos.";
// Shown in a message box by logIn after the login window closes with kTriesRanOut.
constexpr std::string_view kTriesOut =
    "Usuário ou senha inválidos.|O número de tentativas se esgotou.";
// Shown in the password window each time the operator's own current password fails before the
// tries run out.
constexpr std::string_view kWrongCurrent = "A senha atual não confere.";
// Shown by changeOwnPassword after the password window closes with kTriesRanOut.
constexpr std::string_view kCurrentTriesOut =
    "A senha atual não confere.|O número de tentativas se esgotou.";

// Pairs an identifier a caller passes with the text showStandardMessage shows for it.
struct StandardMessage {
    std::string_view identifier;
    std::string_view text;
};
// showStandardMessage searches this table by identifier; an identifier not listed here is shown as
// its own text.
constexpr StandardMessage kStandardMessages[] = {
    {"AccessRestricted",
     "Acesso restrito.|Você não tem permissão para usar esta opção. Consulte o supervisor do "
     "sistema."},
    {"SupervisorOnly", "Somente um supervisor pode usar esta opção."},
};

// ---- Window helpers -----------------------------------------------------------------------------

ui::WindowLayout layoutOf(std::string title, int width, int height) {
    // Every window of the service takes its font from settings(), so they all change together.
    ui::WindowLayout layout;
    layout.title = std::move(title);
    layout.font = settings().font;
    layout.width = width;
    layout.height = height;
    return layout;
}

ui::Control secretEntry(int id, int x, int y, int width) {
    // A single-line entry sized for kPasswordBytes characters with the password flag set, so the
    // typed characters are masked.
    ui::Control control = ui::entry(id, "", static_cast<int>(kPasswordBytes), x, y, width, 12);
    control.password = true;
    return control;
}

// A window's text with '&' shown as itself in a button caption.
std::string literalCaption(std::string_view caption) {
    // Each '&' is doubled, so "A&B" becomes "A&&B" and the caption shows a real ampersand rather
    // than a mnemonic.
    std::string out;
    for (char c : caption) {
        out += c;
        if (c == '&') {
            out += '&';
        }
    }
    return out;
}

// Reads an entry and empties it, so a secret stays in the window no longer than one try.
std::string takeSecret(ui::WindowControls& window, int id) {
    // The entry is cleared before the caller checks the secret, so a wrong try always leaves the
    // field empty for the next one.
    std::string secret = window.text(id);
    window.setText(id, "");
    return secret;
}

// Asks whether to save changes before they are lost: Yes, No or Cancel.
ui::Button askToSave(std::string_view what, std::string_view caption) {
    // Yes is the default button; callers read Yes as save, No as drop, and anything else (Cancel,
    // closing the box) as stay.
    return ui::message("Gravar as alterações " + std::string(what) + "?", caption,
                       ui::Icon::Question, ui::kYes | ui::kNo | ui::kCancel, ui::kYes);
}

// Results of the service's windows besides ui::WindowHandler::kWindowClosed (cancelled).
constexpr int kAccepted = 1;
// The wrong-login or wrong-current-password count reached kLoginAttempts.
constexpr int kTriesRanOut = 2;
// The store itself could not be read; the handler keeps the Outcome for the caller to show after
// the window closes.
constexpr int kStoreFailed = 3;

// ---- Login window -------------------------------------------------------------------------------

ui::WindowLayout loginLayout(std::string_view title, std::string_view login) {
    using namespace login_window;
    // A fixed 160 by 82 window: two prompted entries, one message line and the two buttons.
    ui::WindowLayout layout = layoutOf(std::string(title), 160, 82);
    layout.controls = {
        ui::prompt("&Usuário:", 8, 10),
        ui::entry(kLogin, std::string(login), static_cast<int>(kLoginChars), 52, 8, 98, 12),
        ui::prompt("&Senha:", 8, 26),
        secretEntry(kPassword, 52, 24, 98),
        ui::text(kMessage, "", 8, 42, 144, 10),
        ui::button(kEnter, "&Entrar", 52, 60, 46, 14, true),
        ui::button(kCancel, "&Cancelar", 104, 60, 46, 14),
    };
    layout.focus = login.empty() ? kLogin : kPassword;  // a given login: type the password
    return layout;
}

// Runs the login window: each Enter checks the typed login and password against the store and
// either keeps the operator and closes, closes on a store failure or spent tries, or shows a retry
// message. logIn reads accepted() or failure() after run returns.
class LoginHandler : public ui::WindowHandler {
  public:
    // refusedBefore is true when logIn already tried a login and password given with the call and
    // they were refused.
    explicit LoginHandler(bool refusedBefore) : refusedBefore_(refusedBefore) {}

    // The refusal is shown as soon as the window opens, so the user knows why they are being
    // asked.
    void opened(ui::OpenWindow& window) override {
        if (refusedBefore_) {
            window.setText(login_window::kMessage, std::string(kWrongLogin));
        }
    }

    void buttonPressed(ui::OpenWindow& window, int id) override {
        using namespace login_window;
        // Ids other than the two buttons, such as the entries, are ignored.
        if (id == kCancel) {
            window.close(kWindowClosed);
            return;
        }
        if (id != kEnter) {
            return;
        }
        const std::string login = text::clip(window.text(kLogin));
        // Read and cleared even when the login is empty, so a secret never stays in the entry
        // after a press.
        std::string password = takeSecret(window, kPassword);
        // An empty login is not sent to the store and does not count as a try.
        if (login.empty()) {
            wipe(password);
            window.setText(kMessage, "Informe o usuário.");
            return;
        }
        Outcome outcome;
        // A store failure is told apart from a wrong login by the Outcome: op is nullopt in both
        // cases, but only a failure leaves outcome not ok.
        std::optional<Operator> op = authenticate(login, password, &outcome);
        wipe(password);
        if (!outcome.ok()) {
            failure_ = outcome;
            window.close(kStoreFailed);
        } else if (op) {
            accepted_ = std::move(op);
            window.close(kAccepted);
        } else if (++tries_ >= kLoginAttempts) {
            window.close(kTriesRanOut);
        } else {
            window.setText(kMessage, std::string(kWrongLogin) + " Tentativa " +
                                         std::to_string(tries_ + 1) + " de " +
                                         std::to_string(kLoginAttempts) + ".");
        }
    }

    // Valid after run returns with kAccepted; empty otherwise.
    const std::optional<Operator>& accepted() const { return accepted_; }
    const Outcome& failure() const { return failure_; }

  private:
    bool refusedBefore_;                // the login given with the call was refused
    int tries_ = 0;                     // wrong logins or passwords so far
    std::optional<Operator> accepted_;  // the operator logged in
    Outcome failure_;                   // why the store could not be read
};

}  // namespace

namespace internal {

// The store's reason from problemText follows the fixed first line.
void showStoreFailure(const Outcome& outcome) {
    ui::message("Não foi possível consultar os usuários do sistema.|" + problemText(outcome),
                kCaption, ui::Icon::Error, ui::kOk);
}

// A login given with the call, else the login window. nullopt: cancelled, refused or failed
// (the messages are shown here).
std::optional<Operator> logIn(std::string_view title, std::string_view login,
                              std::string_view password) {
    // Only a non-empty clipped login is tried without a window; a blank one goes straight to the
    // login window.
    const std::string given = text::clip(login);
    if (!given.empty()) {
        Outcome outcome;
        // A store failure here ends the login at once with its message, without opening the
        // window.
        std::optional<Operator> op = authenticate(given, password, &outcome);
        if (!outcome.ok()) {
            showStoreFailure(outcome);
            return std::nullopt;
        }
        if (op) {
            return op;
        }
    }
    // The refusal message appears only when both a login and a password were given; a login given
    // without a password just opens the window with the password focused.
    LoginHandler handler(!given.empty() && !password.empty());
    // The given login is pre-filled, and loginLayout then focuses the password entry.
    const int result = ui::current().run(loginLayout(title, given), handler);
    switch (result) {
        case kAccepted:
            // A copy of the operator the handler accepted; run returned kAccepted only after
            // accepted_ was set.
            return handler.accepted();
        case kTriesRanOut:
            ui::message(kTriesOut, kCaption, ui::Icon::Warning, ui::kOk);
            return std::nullopt;
        case kStoreFailed:
            showStoreFailure(handler.failure());
            return std::nullopt;
        default:  // cancelled, closed, or no window system
            return std::nullopt;
    }
}

}  // namespace internal

namespace {

// ---- Password window ----------------------------------------------------------------------------

ui::WindowLayout passwordLayout(std::string title, bool askCurrent) {
    using namespace password_window;
    // With the current-password row the window grows by 16 and every later control moves down by
    // the same amount; without it the layout starts at the new-password row.
    const int top = askCurrent ? 16 : 0;
    ui::WindowLayout layout = layoutOf(std::move(title), 190, 82 + top);
    if (askCurrent) {
        layout.controls.push_back(ui::prompt("Senha &atual:", 8, 10));
        layout.controls.push_back(secretEntry(kCurrent, 72, 8, 110));
    }
    layout.controls.push_back(ui::prompt("&Nova senha:", 8, 10 + top));
    layout.controls.push_back(secretEntry(kNew, 72, 8 + top, 110));
    layout.controls.push_back(ui::prompt("&Confirmação:", 8, 26 + top));
    layout.controls.push_back(secretEntry(kConfirm, 72, 24 + top, 110));
    layout.controls.push_back(ui::text(kMessage, "", 8, 42 + top, 174, 10));
    layout.controls.push_back(ui::button(kSave, "&Gravar", 82, 60 + top, 46, 14, true));
    layout.controls.push_back(ui::button(kCancel, "&Cancelar", 134, 60 + top, 46, 14));
    return layout;
}

// Asks a new password twice (and, for `current`, the operator's own first, with
// kLoginAttempts tries) and hands it to `store`, whose refusal is shown in the window.
class PasswordHandler : public ui::WindowHandler {
  public:
    using Store = std::function<Outcome(std::string_view password)>;

    // currentLogin set: the operator's own password is checked first; nullopt: a supervisor or a
    // new operator sets the password without it.
    PasswordHandler(std::optional<std::string> currentLogin, Store store)
        : currentLogin_(std::move(currentLogin)), store_(std::move(store)) {}

    // Only Save does work; the three secrets are read, used and wiped within this one call.
    void buttonPressed(ui::OpenWindow& window, int id) override {
        using namespace password_window;
        if (id == kCancel) {
            window.close(kWindowClosed);
            return;
        }
        if (id != kSave) {
            return;
        }
        // All entries are emptied before the check, so after any refusal the user types everything
        // again; the current entry exists only when currentLogin_ is set.
        std::string current = currentLogin_ ? takeSecret(window, kCurrent) : std::string();
        std::string fresh = takeSecret(window, kNew);
        std::string again = takeSecret(window, kConfirm);
        handleSave(window, current, fresh, again);
        // Wiped after handleSave whatever path it took, including the ones that close the window.
        wipe(current);
        wipe(fresh);
        wipe(again);
    }

    const Outcome& failure() const { return failure_; }

  private:
    // The order is: current password (if asked), then the confirmation, then the store; a later
    // step is never reached when an earlier one refuses.
    void handleSave(ui::OpenWindow& window, const std::string& current, const std::string& fresh,
                    const std::string& again) {
        using namespace password_window;
        if (currentLogin_) {
            Outcome outcome;
            // The current password is checked by a full authenticate of the stored login, the same
            // path the login window uses.
            std::optional<Operator> op = authenticate(*currentLogin_, current, &outcome);
            if (!outcome.ok()) {
                failure_ = outcome;
                window.close(kStoreFailed);
                return;
            }
            if (!op) {
                // Counted like the login window, but the message here carries no attempt number.
                if (++tries_ >= kLoginAttempts) {
                    window.close(kTriesRanOut);
                } else {
                    window.setText(kMessage, std::string(kWrongCurrent));
                }
                return;
            }
        }
        // A confirmation mismatch does not use up a try of the current password.
        if (fresh != again) {
            window.setText(kMessage, "A confirmação não confere com a nova senha.");
            return;
        }
        // The store callback may refuse the password; its reason is shown and the window stays
        // open for another try.
        const Outcome stored = store_(fresh);
        if (!stored.ok()) {
            window.setText(kMessage, problemText(stored));
            return;
        }
        window.close(kAccepted);
    }

    std::optional<std::string> currentLogin_;  // whose current password is asked; nullopt: none
    Store store_;                              // saves the new password
    int tries_ = 0;                            // wrong current passwords so far
    Outcome failure_;                          // why the store could not be read
};

// ---- Rights editor ------------------------------------------------------------------------------

std::vector<std::string> bitNamesOf(std::string_view names) {
    // Splits the '|'-separated names into at most kBits entries; "Ler||Gravar" gives "Ler", "" and
    // "Gravar", and the rest are padded with empty names. Parts past kBits are dropped.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() < rights_window::kBits) {
        const std::size_t bar = names.find('|', start);
        // When no '|' is left, substr with npos takes the rest of the text.
        out.emplace_back(names.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) {
            break;
        }
        start = bar + 1;
    }
    // The loop never yields more than kBits names, so this only pads with empty names; an empty
    // input gives all empty names.
    out.resize(rights_window::kBits);
    return out;
}

// The bits that have a name: only they get a check box; the others have no use for the caller.
std::int32_t namedBits(const std::vector<std::string>& names) {
    // Shifts in unsigned and converts at the end so the top bit can be set; names for bits 0 and 2
    // give mask 5.
    std::uint32_t mask = 0;
    for (int bit = 0; bit < rights_window::kBits; ++bit) {
        if (!names[static_cast<std::size_t>(bit)].empty()) {
            mask |= std::uint32_t{1} << bit;
        }
    }
    return static_cast<std::int32_t>(mask);
}

ui::WindowLayout rightsLayout(std::string_view procedureName,
                              const std::vector<std::string>& names) {
    using namespace rights_window;
    // The procedure name is in the title, since the window edits one protected name for every
    // operator.
    ui::WindowLayout layout =
        layoutOf("Direitos de Acesso - " + std::string(procedureName), 330, 258);
    layout.controls = {
        ui::text(0, "Operador:", 6, 7),
        ui::text(kOperator, "", 44, 7, 180, 10),
        ui::button(kPrevious, "<< &Anterior", 228, 4, 46, 14),
        ui::button(kNext, "&Próximo >>", 278, 4, 46, 14),
    };
    int shown = 0;  // boxes placed so far, down the first column, then the second
    for (int bit = 0; bit < kBits; ++bit) {
        const std::string& name = names[static_cast<std::size_t>(bit)];
        if (name.empty()) {
            continue;
        }
        // Sixteen boxes per column: the 17th named bit (shown is 16) goes to column 1, row 0, at x
        // 168 and y 24.
        const int column = shown / 16;
        const int row = shown % 16;
        ++shown;
        // A name is shown literally: an "&" in it is no mnemonic.
        layout.controls.push_back(ui::check(kFirstBit + bit, literalCaption(name), 6 + column * 162,
                                            24 + row * 13, 156, 12));
    }
    // The bottom row sits below the 16 check-box rows (the last at y 219).
    layout.controls.push_back(ui::button(kAll, "&Todos", 6, 238, 46, 14));
    layout.controls.push_back(ui::button(kNone, "&Nenhum", 56, 238, 46, 14));
    layout.controls.push_back(ui::text(kMessage, "", 106, 241, 118, 10));
    layout.controls.push_back(ui::button(kSave, "&Gravar", 228, 238, 46, 14, true));
    layout.controls.push_back(ui::button(kClose, "&Fechar", 278, 238, 46, 14));
    return layout;
}

// Steps through the operators in a circle, loading each one's mask for one protected name; loaded_
// holds the stored mask and edited_ the boxes, and a difference between them is what mayLeave asks
// about. saved_ tells editRights whether any mask was written.
class RightsEditor : public ui::WindowHandler {
  public:
    // operators must not be empty: load and show index it directly from the first open.
    RightsEditor(std::vector<Operator> operators, std::string procedureName, int application,
                 std::int32_t named)
        : operators_(std::move(operators)),
          procedureName_(std::move(procedureName)),
          application_(application),
          named_(named) {}

    // The first operator is shown when the window opens.
    void opened(ui::OpenWindow& window) override { load(window, 0); }

    void buttonPressed(ui::OpenWindow& window, int id) override {
        using namespace rights_window;
        // Box ids run from kFirstBit to kFirstBit + kBits - 1, and each maps to bit id -
        // kFirstBit.
        if (id >= kFirstBit && id < kFirstBit + kBits) {
            // The box has its new state already; the mask follows what the user sees.
            const std::int32_t mask = bitMask(id - kFirstBit);
            edited_ = window.isChecked(id) ? edited_ | mask : edited_ & ~mask;
            window.setText(kMessage, "");
        } else if (id == kAll || id == kNone) {
            // Bits without a box keep what is stored: nobody can see them change.
            edited_ = id == kAll ? edited_ | named_ : edited_ & ~named_;
            // show redraws every box from edited_ and clears the message.
            show(window);
        } else if (id == kSave) {
            save(window);
        } else if (id == kPrevious || id == kNext) {
            const std::size_t count = operators_.size();
            // Wraps at both ends: with 3 operators, Previous from index 0 gives (0 + 3 - 1) % 3 =
            // 2, and Next from 2 gives 0.
            const std::size_t next =
                id == kNext ? (index_ + 1) % count : (index_ + count - 1) % count;
            // The current operator's changes are settled (saved, dropped or kept with the move
            // cancelled) before another is loaded.
            if (mayLeave(window)) {
                load(window, next);
            }
        } else if (id == kClose) {
            closeRequested(window);
        }
    }

    void closeRequested(ui::OpenWindow& window) override {
        if (mayLeave(window)) {
            // kAccepted when a mask was saved at any point in this window, even for an operator
            // shown earlier.
            window.close(saved_ ? kAccepted : kWindowClosed);
        }
    }

    bool saved() const { return saved_; }

  private:
    // The shift is done in unsigned so that the top bit gives a defined negative int32 rather than
    // a signed overflow.
    static std::int32_t bitMask(int bit) {
        return static_cast<std::int32_t>(std::uint32_t{1} << bit);
    }

    // A failed read shows a zero mask and the store's reason; loaded_ equals edited_, so nothing
    // counts as changed.
    void load(ui::OpenWindow& window, std::size_t index) {
        index_ = index;
        Outcome outcome;
        const std::optional<std::int32_t> mask =
            rightsOf(operators_[index_].number, procedureName_, application_, &outcome);
        loaded_ = edited_ = mask.value_or(0);
        show(window);
        // Set after show, since show clears the message line.
        window.setText(rights_window::kMessage, mask ? "" : problemText(outcome));
    }

    void show(ui::OpenWindow& window) {
        using namespace rights_window;
        const Operator& op = operators_[index_];
        // Login "ana" with first name "Ana", no surname and 3 operators gives "ana - Ana (1 de
        // 3)"; the space before the surname is added only when there is one.
        std::string who = op.login + " - " + op.firstName + (op.surname.empty() ? "" : " ") +
                          op.surname + " (" + std::to_string(index_ + 1) + " de " +
                          std::to_string(operators_.size()) + ")";
        window.setText(kOperator, who);
        for (int bit = 0; bit < kBits; ++bit) {
            // Only named bits have a box; unnamed bits stay in edited_ as loaded and are saved
            // with it.
            if ((named_ & bitMask(bit)) != 0) {
                window.setChecked(kFirstBit + bit, (edited_ & bitMask(bit)) != 0);
            }
        }
        window.setText(kMessage, "");
    }

    bool save(ui::OpenWindow& window) {
        // The whole mask is written, unnamed bits included, for the operator shown.
        const Outcome outcome =
            setRights(operators_[index_].number, procedureName_, application_, edited_);
        if (!outcome.ok()) {
            window.setText(rights_window::kMessage, problemText(outcome));
            return false;
        }
        // From now on mayLeave sees no change for this operator.
        loaded_ = edited_;
        saved_ = true;
        window.setText(rights_window::kMessage, "Direitos gravados.");
        return true;
    }

    // True when the window may leave the operator shown: nothing changed, or the user chose to
    // save (and it was saved) or to drop the changes.
    bool mayLeave(ui::OpenWindow& window) {
        if (edited_ == loaded_) {
            return true;
        }
        // Any answer other than Yes or No keeps the current operator shown and the edits in place.
        switch (askToSave("dos direitos de " + operators_[index_].login, "Direitos de Acesso")) {
            case ui::kYes:
                return save(window);
            case ui::kNo:
                return true;
            default:
                return false;
        }
    }

    std::vector<Operator> operators_;  // every operator, by number
    std::string procedureName_;        // the protected name edited
    int application_;                  // its application number
    std::int32_t named_;               // the bits that have a name and a check box
    std::size_t index_ = 0;            // the operator shown
    std::int32_t loaded_ = 0;          // its mask as stored
    std::int32_t edited_ = 0;          // its mask as the toggles show it
    bool saved_ = false;               // some mask was saved
};

// ---- User maintenance ---------------------------------------------------------------------------

ui::WindowLayout usersLayout() {
    using namespace users_window;
    // Fixed 250 by 150 window; every operator field is an entry, and the group entry takes up to 5
    // characters.
    ui::WindowLayout layout = layoutOf("Manutenção de Usuários", 250, 150);
    const int nameChars = static_cast<int>(kNameChars);
    layout.controls = {
        ui::text(kPosition, "", 8, 6, 234, 10),
        ui::prompt("&Login:", 8, 22),
        ui::entry(kLogin, "", static_cast<int>(kLoginChars), 62, 20, 70, 12),
        ui::prompt("&Nome:", 8, 38),
        ui::entry(kFirstName, "", nameChars, 62, 36, 110, 12),
        ui::prompt("&Sobrenome:", 8, 54),
        ui::entry(kSurname, "", nameChars, 62, 52, 110, 12),
        ui::prompt("&Grupo:", 8, 70),
        ui::entry(kGroup, "", 5, 62, 68, 30, 12),
        ui::text(0, "(1 = supervisor)", 98, 70),
        ui::text(kPasswordDate, "", 8, 86, 234, 10),
        ui::text(kMessage, "", 8, 100, 234, 10),
        ui::button(kPrevious, "<< &Anterior", 8, 114, 56, 14),
        ui::button(kNext, "&Próximo >>", 68, 114, 56, 14),
        ui::button(kNew, "N&ovo", 128, 114, 56, 14),
        ui::button(kPassword, "S&enha...", 188, 114, 56, 14),
        ui::button(kSave, "&Gravar", 68, 132, 56, 14, true),
        ui::button(kRemove, "E&xcluir", 128, 132, 56, 14),
        ui::button(kClose, "&Fechar", 188, 132, 56, 14),
    };
    return layout;
}

// The clipped text must be a whole decimal number that checkGroup accepts: "12" passes if
// checkGroup allows it, "1a" fails because from_chars stops before the end, and an empty or
// out-of-int-range value fails too.
std::optional<std::int16_t> parseGroup(std::string_view value) {
    const std::string clipped = text::clip(value);
    int group = -1;
    const char* end = clipped.data() + clipped.size();
    auto [at, error] = std::from_chars(clipped.data(), end, group);
    if (clipped.empty() || error != std::errc() || at != end ||
        checkGroup(group) != Problem::None) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(group);
}

// Shows one operator at a time, or a blank "new" form while adding_ is set. Every change to the
// store is followed by reload, so operators_ is read again and the same operator is shown
// afterwards. Unsaved entries are caught by mayLeave before moving, adding or closing.
class UsersWindow : public ui::WindowHandler {
  public:
    // self is the number of the supervisor running the window; it is shown first and cannot be
    // removed.
    explicit UsersWindow(std::int16_t self) : self_(self) {}

    // Starts on the supervisor's own record.
    void opened(ui::OpenWindow& window) override { reload(window, self_); }

    void buttonPressed(ui::OpenWindow& window, int id) override {
        using namespace users_window;
        switch (id) {
            case kPrevious:
            case kNext:
                // With no operators Previous and Next do nothing.
                if (!operators_.empty() && mayLeave(window)) {
                    const std::size_t count = operators_.size();
                    // Leaving the new-operator form returns to the operator that was shown before,
                    // instead of moving one further.
                    const std::size_t next = adding_       ? index_
                                             : id == kNext ? (index_ + 1) % count
                                                           : (index_ + count - 1) % count;
                    adding_ = false;
                    show(window, next);
                }
                break;
            case kNew:
                // A new form replaces the entries only after unsaved changes to the current one
                // are settled.
                if (mayLeave(window)) {
                    startAdding(window);
                }
                break;
            case kSave:
                save(window);
                break;
            case kRemove:
                remove(window);
                break;
            case kPassword:
                changePassword(window);
                break;
            case kClose:
                closeRequested(window);
                break;
            default:
                break;
        }
    }

    // The window closes only when mayLeave allows it, so unsaved entries get a Yes/No/Cancel
    // first.
    void closeRequested(ui::OpenWindow& window) override {
        if (mayLeave(window)) {
            window.close(kWindowClosed);
        }
    }

  private:
    // Reads the operators again and shows operator `number` (the first when it is gone).
    void reload(ui::OpenWindow& window, std::int16_t number) {
        Outcome outcome;
        // On failure the message is shown and the list, index and mode are left as they were.
        std::optional<std::vector<Operator>> operators = listOperators(&outcome);
        if (!operators) {
            window.setText(users_window::kMessage, problemText(outcome));
            return;
        }
        operators_ = std::move(*operators);
        adding_ = false;
        // Defaults to the first operator when number is absent, as after its removal; the last
        // match wins.
        std::size_t index = 0;
        for (std::size_t i = 0; i < operators_.size(); ++i) {
            if (operators_[i].number == number) {
                index = i;
            }
        }
        show(window, index);
    }

    void show(ui::OpenWindow& window, std::size_t index) {
        using namespace users_window;
        index_ = index;
        const bool any = !operators_.empty();
        // With no operators a default Operator fills the entries, so they show the defaults of
        // Operator{}.
        const Operator shown = any ? operators_[index_] : Operator{};
        window.setText(kPosition, any ? "Operador " + std::to_string(index_ + 1) + " de " +
                                            std::to_string(operators_.size()) + " (nº " +
                                            std::to_string(shown.number) + ")"
                                      : "Nenhum operador");
        fill(window, shown);
        // A value of 0 or less means the password has never been changed.
        window.setText(kPasswordDate,
                       shown.lastPasswordChange > 0
                           ? "Última troca de senha: " +
                                 platform::calendar::formatDmy(shown.lastPasswordChange)
                           : "Senha nunca trocada.");
        window.setText(kMessage, "");
        // Remove and Password act on an existing operator, so they are disabled when none is
        // shown.
        enableFor(window, any);
    }

    void fill(ui::OpenWindow& window, const Operator& op) {
        using namespace users_window;
        window.setText(kLogin, op.login);
        window.setText(kFirstName, op.firstName);
        window.setText(kSurname, op.surname);
        window.setText(kGroup, std::to_string(op.group));
    }

    void enableFor(ui::OpenWindow& window, bool existing) {
        using namespace users_window;
        window.setEnabled(kRemove, existing);
        window.setEnabled(kPassword, existing);
    }

    // operators_ and index_ are kept, so leaving the form returns to the operator shown before.
    void startAdding(ui::OpenWindow& window) {
        using namespace users_window;
        adding_ = true;
        window.setText(kPosition, "Novo operador");
        // The form starts from the defaults of Operator{}, the same values changed() compares
        // against while adding.
        fill(window, Operator{});
        window.setText(kPasswordDate, "");
        window.setText(kMessage, "Preencha os dados e grave; a senha é pedida em seguida.");
        enableFor(window, false);
    }

    // The fields as the entries hold them; nullopt (and the reason shown) for a bad group.
    std::optional<OperatorFields> typed(ui::OpenWindow& window) {
        using namespace users_window;
        OperatorFields fields;
        fields.login = text::clip(window.text(kLogin));
        fields.firstName = text::clip(window.text(kFirstName));
        fields.surname = text::clip(window.text(kSurname));
        const std::optional<std::int16_t> group = parseGroup(window.text(kGroup));
        if (!group) {
            // Built as an Outcome only to reuse problemText's wording for a bad group.
            window.setText(kMessage, problemText(Outcome{Problem::GroupInvalid, ""}));
            return std::nullopt;
        }
        fields.group = *group;
        return fields;
    }

    bool changed(ui::OpenWindow& window) {
        using namespace users_window;
        // While adding, the entries are compared with Operator{}, so any typed value counts as a
        // change.
        const Operator shown = adding_ || operators_.empty() ? Operator{} : operators_[index_];
        // The group is compared as text: a stored group of 1 with the entry "01" counts as changed
        // even though both parse to 1.
        return text::clip(window.text(kLogin)) != shown.login ||
               text::clip(window.text(kFirstName)) != shown.firstName ||
               text::clip(window.text(kSurname)) != shown.surname ||
               text::clip(window.text(kGroup)) != std::to_string(shown.group);
    }

    bool mayLeave(ui::OpenWindow& window) {
        if (!changed(window)) {
            return true;
        }
        switch (askToSave("do operador", "Manutenção de Usuários")) {
            case ui::kYes:
                return save(window);
            case ui::kNo:
                return true;
            default:
                return false;
        }
    }

    // Checks run from the group, to checkFields, to the store; the first refusal shows its reason
    // and returns false, which keeps mayLeave's caller where it is.
    bool save(ui::OpenWindow& window) {
        using namespace users_window;
        std::optional<OperatorFields> fields = typed(window);
        if (!fields) {
            return false;
        }
        if (const Outcome checked = checkFields(*fields); !checked.ok()) {
            window.setText(kMessage, problemText(checked));
            return false;
        }
        if (adding_) {
            return add(window, *fields);
        }
        // Not adding and no operators: there is no record to update.
        if (operators_.empty()) {
            return false;
        }
        const std::int16_t number = operators_[index_].number;
        const Outcome outcome = updateOperator(number, *fields);
        if (!outcome.ok()) {
            window.setText(kMessage, problemText(outcome));
            return false;
        }
        // reload before the message, since show clears the message line.
        reload(window, number);
        window.setText(kMessage, "Operador gravado.");
        return true;
    }

    // A new operator is written only through the password window, so closing that window without
    // saving adds nothing.
    bool add(ui::OpenWindow& window, const OperatorFields& fields) {
        using namespace users_window;
        Outcome outcome;
        // A login already in use is refused here; a nullopt result with a failed outcome is a
        // store error, not a free login.
        if (findOperator(fields.login, &outcome)) {
            window.setText(kMessage, problemText(Outcome{Problem::LoginTaken, ""}));
            return false;
        }
        if (!outcome.ok()) {
            window.setText(kMessage, problemText(outcome));
            return false;
        }
        // Set by addOperator inside the callback, then used to show the new record.
        std::int16_t number = 0;
        // The callback refers to fields and number by reference; it is only called while run is in
        // progress in this function.
        PasswordHandler password(std::nullopt, [&](std::string_view secret) {
            return addOperator(fields, secret, &number);
        });
        if (ui::current().run(passwordLayout("Senha de " + fields.login, false), password) !=
            kAccepted) {
            window.setText(kMessage, "Operador não incluído.");
            return false;
        }
        reload(window, number);
        window.setText(kMessage, "Operador incluído.");
        return true;
    }

    void remove(ui::OpenWindow& window) {
        using namespace users_window;
        if (adding_ || operators_.empty()) {
            return;
        }
        const Operator op = operators_[index_];
        // The supervisor cannot remove their own record, the one whose number was given to the
        // window.
        if (op.number == self_) {
            window.setText(kMessage, "Você não pode excluir o seu próprio usuário.");
            return;
        }
        // No is the default button, so a slip of Enter removes nothing.
        if (ui::message("Excluir o operador " + op.login + "?", "Manutenção de Usuários",
                        ui::Icon::Question, ui::kYes | ui::kNo, ui::kNo) != ui::kYes) {
            return;
        }
        const Outcome outcome = removeOperator(op.number);
        if (!outcome.ok()) {
            window.setText(kMessage, problemText(outcome));
            return;
        }
        // The removed number is no longer in the list, so reload shows the first operator.
        reload(window, op.number);
        window.setText(kMessage, "Operador excluído.");
    }

    // A supervisor sets another operator's password without knowing the current one.
    void changePassword(ui::OpenWindow& window) {
        using namespace users_window;
        if (adding_ || operators_.empty()) {
            return;
        }
        // A copy, so the callback's reference does not point into operators_.
        const Operator op = operators_[index_];
        PasswordHandler password(
            std::nullopt, [&](std::string_view secret) { return setPassword(op.number, secret); });
        if (ui::current().run(passwordLayout("Senha de " + op.login, false), password) ==
            kAccepted) {
            reload(window, op.number);
            window.setText(kMessage, "Senha alterada.");
        }
    }

    std::int16_t self_;                // the supervisor's own operator number
    std::vector<Operator> operators_;  // every operator, by number
    std::size_t index_ = 0;            // the operator shown
    bool adding_ = false;              // the entries hold a new operator
};

}  // namespace

namespace internal {

// The supervisor behind a session; nullopt after the "SupervisorOnly" (or store) message.
std::optional<Operator> supervisor(Handle handle) {
    // A store failure and a non-supervisor get different messages; both return nullopt.
    Outcome outcome;
    std::optional<Operator> op = currentOperator(handle, &outcome);
    if (!outcome.ok()) {
        showStoreFailure(outcome);
        return std::nullopt;
    }
    // A session with no operator is refused like a non-supervisor.
    if (!op || !op->isSupervisor()) {
        showStandardMessage("SupervisorOnly");
        return std::nullopt;
    }
    return op;
}

bool editRights(std::vector<Operator> operators, std::string_view procedureName,
                std::string_view bitNames, int application) {
    // The check boxes and the All and None buttons both follow from the same names.
    const std::vector<std::string> names = bitNamesOf(bitNames);
    RightsEditor editor(std::move(operators), std::string(procedureName), application,
                        namedBits(names));
    // run's result is not needed here; saved() tells whether any mask was written in the window.
    ui::current().run(rightsLayout(procedureName, names), editor);
    return editor.saved();
}

void browseOperators(std::int16_t self) {
    UsersWindow window(self);
    ui::current().run(usersLayout(), window);
}

bool changeOwnPassword(const Operator& self) {
    // The operator's own current password is asked first, checked against self.login.
    PasswordHandler password(
        self.login, [&](std::string_view secret) { return setPassword(self.number, secret); });
    // Each ending has its own message except a cancel, which returns false silently.
    switch (ui::current().run(passwordLayout("Trocar Senha - " + self.login, true), password)) {
        case kAccepted:
            ui::message("Senha alterada.", kCaption, ui::Icon::Information, ui::kOk);
            return true;
        case kTriesRanOut:
            ui::message(kCurrentTriesOut, kCaption, ui::Icon::Warning, ui::kOk);
            return false;
        case kStoreFailed:
            showStoreFailure(password.failure());
            return false;
        default:
            return false;
    }
}

// An empty list gets a fixed "no users" text instead of an empty box.
void showLoggedIn(std::string_view list) {
    ui::message(list.empty() ? "Nenhum usuário no sistema." : std::string(list),
                "Usuários no Sistema", ui::Icon::Information, ui::kOk);
}

// The identifier is the fallback text; a table match replaces it, and the loop does not stop at
// the first match.
ui::Button showStandardMessage(std::string_view identifier) {
    std::string message(identifier);
    for (const StandardMessage& standard : kStandardMessages) {
        if (standard.identifier == identifier) {
            message = std::string(standard.text);
        }
    }
    return ui::message(message, kCaption, ui::Icon::Warning, ui::kOk);
}

}  // namespace internal

}  // namespace security_service
