// Triggers and foreign keys a step sets aside for its own transaction while its rows go in, and
// puts back before it commits (step.h note 13). The statements go through the skeleton's checked
// pieces (executeOrHalt, the pass-through), so they are part of the step's transaction.
#include <span>
#include <string>
#include <vector>

#include "main/conversion/step_internal.h"
#include "support/tav00/tav00.h"

namespace conversion {

void switchTriggers(std::span<const TriggerName> triggers, bool on, std::string_view label) {
    for (const TriggerName& trigger : triggers) {
        executeOrHalt("ALTER TABLE " + std::string(trigger.table) +
                          (on ? " ENABLE TRIGGER " : " DISABLE TRIGGER ") +
                          std::string(trigger.name) + ";",
                      label);
    }
}

std::vector<ForeignKey> setForeignKeysAside(std::string_view referenced,
                                            std::span<const std::string_view> referencing,
                                            std::string_view label) {
    // The table names are the step's own constants, never data.
    std::string tables;
    std::string locked(referenced);
    for (std::string_view table : referencing) {
        tables += (tables.empty() ? "'" : ", '") + std::string(table) + "'::regclass";
        locked += ", " + std::string(table);
    }
    platform::sql::Status status;
    const platform::sql::Rows found = tav00::connection().query(
        "SELECT conrelid::regclass::text, quote_ident(conname), pg_get_constraintdef(oid) "
        "FROM pg_constraint WHERE contype = 'f' AND confrelid = '" +
            std::string(referenced) + "'::regclass AND conrelid IN (" + tables +
            ") ORDER BY oid;",
        &status);
    if (!status) {
        haltStep(status.message + std::string(label));
    }
    std::vector<ForeignKey> keys;
    for (const auto& row : found.rows) {
        if (!row[0] || !row[1] || !row[2]) {
            return {};
        }
        keys.push_back(ForeignKey{*row[0], *row[1], *row[2]});
    }
    if (keys.empty()) {
        return keys;
    }
    const std::string savepoint =
        "tavolen_chaves_" + std::string(referenced.substr(referenced.rfind('.') + 1));
    const bool aside = attemptOrUndo(
        savepoint,
        [&keys, &locked] {
            bool done =
                tav00::passThrough("LOCK TABLE " + locked + " IN ACCESS EXCLUSIVE MODE NOWAIT;");
            for (const ForeignKey& key : keys) {
                done = done && tav00::passThrough("ALTER TABLE " + key.table +
                                                  " DROP CONSTRAINT " + key.name + ";");
            }
            return done;
        },
        label);
    if (!aside) {
        keys.clear();
    }
    return keys;
}

void addForeignKeysAgain(const std::vector<ForeignKey>& keys) {
    for (const ForeignKey& key : keys) {
        executeOrHalt("ALTER TABLE " + key.table + " ADD CONSTRAINT " + key.name + " " +
                          key.definition + ";",
                      "/" + key.table);
    }
}

}  // namespace conversion
