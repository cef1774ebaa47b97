// The backup command and reminder, the exit routine and the shutdown marker (exit_routine.h).
// It must not decide anything about the frame's menu or rights (main/frame) and must not make
// the backup itself (support/backup); the marker is a flat record file of the platform's
// record-file layer, opened through the upgrade kit as every other file of the application.
#include "main/exit_routine.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/profile.h"
#include "platform/record.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/upgrade_kit/upgrade_kit.h"

namespace exit_routine {

namespace calendar = platform::calendar;
namespace profile = platform::profile;
namespace rf = platform::rf;

namespace {

// The company id zero-padded to six digits, as the backup's name and its day's key hold it.
std::string sixDigits(std::int32_t company) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", static_cast<int>(company));
    return digits;
}

// The marker's layout: one text field of 20 characters, no key, no header.
const rf::FileDecl& markerDecl() {
    static const rf::FileDecl decl{
        "VOA", {rf::Str("HORA", kMarkerRecordBytes)}, {}, rf::DriverKind::Flat};
    return decl;
}

std::string markerPath() {
    return "./" + std::string(kMarkerFile);
}

}  // namespace

std::string backupName(std::int32_t company) {
    return "tavolen_" + sixDigits(company);
}

std::string backupDateKey(std::int32_t company) {
    return "data_" + sixDigits(company);
}

bool writeBackupSettings(std::string* error) {
    struct Copy {
        std::string_view from;
        std::string_view to;
    };
    static constexpr Copy kCopies[] = {
        {"Servidor", "Host"}, {"Usuário", "User"}, {"DataBase", "Database"}, {"Senha", "Password"}};

    // The file holds the database password, as tavolen.cfg does: nobody outside the site's
    // group may read it. It is the group's, not its writer's: the nightly backup runs under the
    // site's own account and reads the file an operator's menu backup left, so a file only its
    // writer could read would stop every backup after it. A file left readable by others is
    // narrowed before the password goes into it.
    const std::filesystem::path file = profile::resolve(kBackupFile);
    std::error_code ignored;
    if (std::filesystem::exists(file, ignored)) {
        std::filesystem::permissions(file, std::filesystem::perms::others_all,
                                     std::filesystem::perm_options::remove, ignored);
    }
    profile::WriteOptions options;
    options.newFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP;
    for (const Copy& copy : kCopies) {
        const std::string value = profile::read(kConfigFile, kConfigSection, copy.from, "");
        if (!profile::write(kBackupFile, kBackupSection, copy.to, value, options, error)) {
            return false;
        }
    }
    return true;
}

bool backupCommand(std::int32_t company, const BackupTool& tool) {
    std::string error;
    if (!writeBackupSettings(&error)) {
        platform::ui::message("Não foi possível preparar a cópia de segurança.|" + error,
                              "Cópia de Segurança", platform::ui::Icon::Error);
        return false;
    }
    if (!tool || tool(backupName(company), kBackupPattern) == 0) {
        return false;
    }
    // The backup exists whether or not the date can be recorded: the frame closes either way.
    // The user is told, since the reminder will then ask again as if no copy had been made.
    if (!profile::write(kConfigFile, kBackupDateSection, backupDateKey(company),
                        std::to_string(calendar::clock().today()), {}, &error)) {
        platform::ui::message(
            "A cópia de segurança foi feita, mas a data dela não pôde ser registrada; o lembrete "
            "continuará pedindo a cópia.|" +
                error,
            "Cópia de Segurança", platform::ui::Icon::Warning);
    }
    return true;
}

std::optional<calendar::DayNumber> lastBackupDay(std::int32_t company) {
    const auto value = platform::text::wholeNumber(
        profile::read(kConfigFile, kBackupDateSection, backupDateKey(company), "0"));
    if (!value || *value == 0 || *value < INT32_MIN || *value > INT32_MAX) {
        return std::nullopt;
    }
    const auto day = static_cast<calendar::DayNumber>(*value);
    const calendar::CivilDate date = calendar::civilDate(day);
    if (calendar::dayNumber(date.year, date.month, date.day) != day) {
        return std::nullopt;  // outside the years a date can have
    }
    return day;
}

std::optional<std::string> reminderQuestion(std::optional<calendar::DayNumber> last,
                                            calendar::DayNumber today) {
    static constexpr std::string_view kOffer = "|Deseja fazer uma agora? (Recomendado)";
    if (!last) {
        return "Não existe registro de cópia de segurança." + std::string(kOffer);
    }
    if (*last == today) {
        return std::nullopt;
    }
    const std::int64_t days =
        *last < today ? std::int64_t{today} - *last : std::int64_t{*last} - today;
    return "Você está a " + std::to_string(days) + " dia(s) sem fazer cópia de segurança." +
           std::string(kOffer);
}

bool remind(std::int32_t company, const BackupTool& tool) {
    const auto question = reminderQuestion(lastBackupDay(company), calendar::clock().today());
    if (!question) {
        return false;
    }
    const platform::ui::Button answer =
        platform::ui::message(*question, kReminderCaption, platform::ui::Icon::Question,
                              platform::ui::kYes | platform::ui::kNo);
    return answer == platform::ui::kYes && backupCommand(company, tool);
}

bool shutdownUnderWay() {
    rf::RecordFile marker(markerDecl(), markerPath());
    if (!marker.open(rf::kShared)) {
        return false;
    }
    marker.close();
    return true;
}

bool requestShutdown(std::string* error) {
    profile::write(kShutdownFlagFile, kShutdownFlagSection, kShutdownFlagKey, "1");

    rf::RecordFile marker(markerDecl(), markerPath());
    const auto fail = [&](std::string_view what) {
        if (error != nullptr) {
            *error = std::string(what) + " " + std::string(kMarkerFile) + ": " + rf::errorText();
        }
        marker.close();
        return false;
    };
    if (!marker.create()) {
        return fail("cannot create");
    }
    if (!upgrade_kit::wx_FileOpen(marker, rf::kReadWrite | rf::kDenyWrite)) {
        return fail("cannot open");
    }
    marker.record().clear();
    const std::string time = std::to_string(calendar::clock().now());
    if (!marker.record().setText(marker.record().field("HORA"), time) || !marker.add()) {
        return fail("cannot write");
    }
    marker.close();
    return true;
}

bool clearShutdown(std::string* error) {
    const std::filesystem::path file = profile::resolve(markerPath());
    std::error_code failure;
    std::filesystem::remove(file, failure);
    if (failure) {
        if (error != nullptr) {
            *error = "cannot remove " + file.string() + ": " + failure.message();
        }
        return false;
    }
    profile::write(kShutdownFlagFile, kShutdownFlagSection, kShutdownFlagKey, "0");
    return true;
}

void run(bool loggedIn, bool windowOpened, std::int32_t company, const ExitServices& services) {
    if (loggedIn && !shutdownUnderWay()) {
        remind(company, services.backup);
    }
    if (windowOpened && services.savePosition) {
        services.savePosition();
    }
    if (loggedIn && services.logout) {
        services.logout();
    }
}

}  // namespace exit_routine
