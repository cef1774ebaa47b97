// Record-file declarations and records (platform/record.h): the setters' refusals, clearing,
// reading values from text, null marks, the declaration checks and the declaration text the
// drivers store. How records become bytes is tested in record_codec_test.cpp, how they are
// stored in the driver tests.
#include "platform/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "platform/calendar.h"

namespace {

using namespace platform::rf;
using platform::Decimal;
using ::testing::HasSubstr;

// Builds a declaration under prefix "T", so every refusal message in these tests should name the
// field as "T:F"; keys default to none.
FileDecl declOf(std::vector<FieldDecl> fields, std::vector<KeyDecl> keys = {}) {
    FileDecl decl;
    decl.prefix = "T";
    decl.fields = std::move(fields);
    decl.keys = std::move(keys);
    return decl;
}

// One attempt to store a value in a fresh record's only field.
struct Attempt {
    std::string label;
    FieldDecl field;
    // Stores into field 0, element 0, writes any refusal text into the string, and returns whether
    // the value was taken.
    std::function<bool(Record&, std::string*)> set;
    // Expected result of set; when false, the test also checks that the record is unchanged.
    bool fits;
};

// Each helper binds one value and calls the matching typed setter on field 0, element 0, passing
// the error string along.
std::function<bool(Record&, std::string*)> integer(std::int64_t v) {
    return [v](Record& r, std::string* e) { return r.setInt(0, v, 0, e); };
}
std::function<bool(Record&, std::string*)> real(double v) {
    return [v](Record& r, std::string* e) { return r.setReal(0, v, 0, e); };
}
std::function<bool(Record&, std::string*)> decimal(const char* v) {
    // Dereferences the parse result, so only literals that parse are given to this helper.
    return [v](Record& r, std::string* e) { return r.setDecimal(0, *Decimal::parse(v), 0, e); };
}
std::function<bool(Record&, std::string*)> text(std::string v) {
    return [v](Record& r, std::string* e) { return r.setText(0, v, 0, e); };
}

// Each attempt runs against a fresh one-field record, and every refused value must leave the
// record exactly as it was.
TEST(Record, SettersRefuseWhatDoesNotFitAndKeepTheOldValue) {
    // The first and last day numbers bound Date fields; one day outside either end must be
    // refused, as the table checks.
    const platform::calendar::DayNumber firstDay = *platform::calendar::dayNumber(1, 1, 1);
    const platform::calendar::DayNumber lastDay = *platform::calendar::dayNumber(9999, 12, 31);
    // Boundaries come in pairs, e.g. Dec("F", 2, 1) takes 99.9 and -99.9 but not 100 or 1.25,
    // while 1.50 fits because its trailing zero place costs nothing. Str sizes count cp1252
    // characters, so "ãbç" fills three and "€" one. A CStr of size 3 holds only two characters.
    const std::vector<Attempt> attempts = {
        {"byte max", Byte("F"), integer(255), true},
        {"byte over", Byte("F"), integer(256), false},
        {"byte negative", Byte("F"), integer(-1), false},
        {"short min", Short("F"), integer(-32768), true},
        {"short over", Short("F"), integer(32768), false},
        {"short under", Short("F"), integer(-32769), false},
        {"long max", Long("F"), integer(2147483647), true},
        {"long over", Long("F"), integer(2147483648LL), false},
        {"date first", Date("F"), integer(firstDay), true},
        {"date before year 1", Date("F"), integer(firstDay - 1), false},
        {"date last", Date("F"), integer(lastDay), true},
        {"date after 9999", Date("F"), integer(lastDay + 1), false},
        {"time last", Time("F"), integer(platform::calendar::kLastTime), true},
        {"time past a day", Time("F"), integer(platform::calendar::kLastTime + 1), false},
        {"time negative", Time("F"), integer(-1), false},
        {"whole real to long", Long("F"), real(2.0), true},
        {"fraction to long", Long("F"), real(2.5), false},
        {"decimal fraction to long", Long("F"), decimal("2.5"), false},
        {"decimal largest", Dec("F", 2, 1), decimal("99.9"), true},
        {"decimal too many integer digits", Dec("F", 2, 1), decimal("100"), false},
        {"decimal too many places", Dec("F", 2, 1), decimal("1.25"), false},
        {"decimal trailing zero places", Dec("F", 2, 1), decimal("1.50"), true},
        {"decimal negative", Dec("F", 2, 1), decimal("-99.9"), true},
        {"integer to decimal over", Dec("F", 2, 0), integer(1000), false},
        {"real with too many places", Dec("F", 4, 2), real(0.125), false},
        {"string full", Str("F", 3), text("ãbç"), true},
        {"string too long", Str("F", 3), text("abcd"), false},
        {"string euro", Str("F", 1), text("€"), true},
        {"string not cp1252", Str("F", 3), text("日"), false},
        {"string bad utf8", Str("F", 3), text("\xff"), false},
        {"cstring full", CStr("F", 3), text("ab"), true},
        {"cstring too long", CStr("F", 3), text("abc"), false},
        {"cstring zero byte", CStr("F", 3), text(std::string("a\0", 2)), false},
        {"text to number", Long("F"), text("1"), false},
        {"number to text", Str("F", 3), integer(1), false},
    };
    for (const Attempt& a : attempts) {
        FileDecl decl = declOf({a.field});
        // A broken declaration would make every later check meaningless, so the loop stops here.
        ASSERT_FALSE(decl.problem()) << a.label;
        Record record(decl);
        // Snapshot taken by copy, used to prove that a refused set changes nothing.
        const Record before = record;
        std::string error;
        EXPECT_EQ(a.set(record, &error), a.fits) << a.label;
        if (!a.fits) {
            // The message must name prefix and field together.
            EXPECT_THAT(error, HasSubstr("T:F")) << a.label;
            EXPECT_EQ(record, before) << a.label;
        }
    }
}

TEST(Record, ClearGivesBlankTextsAndZeroNumbers) {
    // Str("S", 4, 2) is a two-element field of four characters each.
    FileDecl decl =
        declOf({Long("L"), Str("S", 4, 2), CStr("C", 4), Dec("D", 3, 2), Real("R"), Date("DT")});
    Record record(decl);
    // The second element of S is padded to its full size with spaces, while the CStr reads empty.
    EXPECT_EQ(record.text("S", 1), "    ");
    EXPECT_EQ(record.text("C"), "");
    // A zero decimal still carries the declared two places.
    EXPECT_EQ(record.decimal("D").scale(), 2);
    const Record fresh = record;

    // Every field, including the second element of S, is changed through its own text notation
    // before the clear.
    ASSERT_TRUE(record.setFromText(record.field("L"), "5"));
    ASSERT_TRUE(record.setFromText(record.field("S"), "ab", 1));
    ASSERT_TRUE(record.setFromText(record.field("C"), "xyz"));
    ASSERT_TRUE(record.setFromText(record.field("D"), "-1.5"));
    ASSERT_TRUE(record.setFromText(record.field("R"), "2.5"));
    ASSERT_TRUE(record.setFromText(record.field("DT"), "16/08/2012"));
    EXPECT_NE(record, fresh);
    // Clearing must bring back exactly the state of a newly built record.
    record.clear();
    EXPECT_EQ(record, fresh);
}

TEST(Record, SetFromTextReadsEachTypesNotation) {
    struct Case {
        FieldDecl field;
        std::string input;
        bool ok;
        // Dates and times are stored as their day or time numbers, so their expected texts are
        // numbers too.
        std::string stored;  // getText() afterwards
    };
    const std::string day = std::to_string(*platform::calendar::dayNumber(2012, 8, 16));
    const std::string time = std::to_string(*platform::calendar::timeNumber(13, 45, 30));
    // Surrounding spaces are trimmed for numbers and dates, and empty input stores 0. "7.0" fits a
    // Byte because it is whole. Exponent notation is accepted only for Real, and a comma decimal
    // is refused. A Str of size 5 keeps leading spaces and pads "  ab" to "  ab ", while a CStr
    // keeps trailing spaces.
    const std::vector<Case> cases = {
        {Date("F"), "16/08/2012", true, day},
        {Date("F"), "2012-08-16", true, day},
        {Date("F"), " 16/08/2012 ", true, day},
        {Date("F"), "", true, "0"},
        {Date("F"), "31/02/2012", false, ""},
        {Date("F"), "16.08.2012", false, ""},
        {Time("F"), "13:45:30", true, time},
        {Time("F"), "13:45", true, std::to_string(*platform::calendar::timeNumber(13, 45))},
        {Time("F"), "", true, "0"},
        {Time("F"), "25:00", false, ""},
        {Time("F"), "13:45:60", false, ""},
        {Long("F"), " -42 ", true, "-42"},
        {Long("F"), "", true, "0"},
        {Long("F"), "12abc", false, ""},
        {Long("F"), "1e3", false, ""},
        {Byte("F"), "7.0", true, "7"},
        {Dec("F", 4, 2), "12.5", true, "12.5"},
        {Dec("F", 4, 2), "12,5", false, ""},
        {Real("F"), "1e3", true, "1000"},
        {Real("F"), "abc", false, ""},
        {Str("F", 5), "  ab", true, "  ab "},
        {CStr("F", 5), "ab  ", true, "ab  "},
    };
    for (const Case& c : cases) {
        FileDecl decl = declOf({c.field});
        Record record(decl);
        std::string error;
        // The failure message shows type, input and the returned error, so a failing row can be
        // found without an index.
        EXPECT_EQ(record.setFromText(0, c.input, 0, &error), c.ok)
            << typeName(c.field.type) << " \"" << c.input << "\" " << error;
        if (c.ok) {
            EXPECT_EQ(record.getText(0), c.stored) << c.input;
        } else {
            EXPECT_THAT(error, HasSubstr("T:F")) << c.input;
        }
    }
}

TEST(Record, KeyIsBlankWhenEveryComponentIsBlankOrZero) {
    // The key covers NOME and V only; ID stays outside it.
    FileDecl decl = declOf({Long("ID"), Str("NOME", 5), Dec("V", 3, 2)},
                           {KeyDecl{"K", {"NOME", "V"}, false, false, false, true}});
    Record record(decl);
    // A fresh record has spaces in NOME and zero in V, so its key is blank.
    EXPECT_TRUE(record.keyIsBlank(0));
    ASSERT_TRUE(record.setInt(record.field("ID"), 5));
    EXPECT_TRUE(record.keyIsBlank(0)) << "ID is no component";
    ASSERT_TRUE(record.setFromText(record.field("V"), "0.01"));
    // Any non-zero component, even 0.01, makes the key non-blank.
    EXPECT_FALSE(record.keyIsBlank(0));
    ASSERT_TRUE(record.setFromText(record.field("V"), "0"));
    // V is zero again, but NOME now has a non-space character, which alone makes the key
    // non-blank.
    ASSERT_TRUE(record.setText(record.field("NOME"), " a"));
    EXPECT_FALSE(record.keyIsBlank(0));
}

TEST(Record, UnknownFieldsAndElementsAreProgrammingErrors) {
    FileDecl decl = declOf({Long("ID", 2)});
    Record record(decl);
    // Field lookup by name ignores case: "id" finds ID at index 0.
    EXPECT_EQ(record.field("id"), 0);
    EXPECT_THROW(record.field("NOPE"), std::out_of_range);
    // The declaration has one field, so field index 1 is out of range, and so is element 2 of a
    // two-element field.
    EXPECT_THROW(record.setInt(1, 0), std::out_of_range);
    EXPECT_THROW(record.getInt(0, 2), std::out_of_range);
}

TEST(Record, ANullElementReadsBlankUntilASetterOrClearTakesTheMarkAway) {
    FileDecl decl = declOf({Long("N"), Real("R"), Dec("D", 4, 2), Str("S", 3), CStr("C", 5),
                            Date("DIA"), Long("TAG", 2)});
    // Reference record whose values are the blank ones a null element must read as.
    const Record fresh(decl);
    struct Case {
        std::string label;
        std::string field;
        int element;
        std::function<bool(Record&, int, int)> set;  // a setter that succeeds
    };
    // One case per setter, the last on the second element of a DIM field, to show that any
    // successful setter removes the mark.
    const std::vector<Case> cases = {
        {"setInt", "N", 0, [](Record& r, int f, int e) { return r.setInt(f, 0, e); }},
        {"setReal", "R", 0, [](Record& r, int f, int e) { return r.setReal(f, 0.0, e); }},
        {"setDecimal", "D", 0,
         [](Record& r, int f, int e) { return r.setDecimal(f, *Decimal::parse("0"), e); }},
        {"setText", "S", 0, [](Record& r, int f, int e) { return r.setText(f, "", e); }},
        {"setFromText", "DIA", 0, [](Record& r, int f, int e) { return r.setFromText(f, "", e); }},
        {"setValue", "C", 0,
         [](Record& r, int f, int e) { return r.setValue(f, std::string("x"), e); }},
        {"setInt on a DIM element", "TAG", 1,
         [](Record& r, int f, int e) { return r.setInt(f, 3, e); }},
    };
    for (const Case& c : cases) {
        Record record(decl);
        const int f = record.field(c.field);
        // The element first gets the value 1, so that reading the blank value later proves the
        // null mark and not a value that was never set.
        ASSERT_TRUE(record.setFromText(f, "1", c.element)) << c.label;
        EXPECT_FALSE(record.isNull(f, c.element));
        ASSERT_TRUE(record.setNull(f, c.element)) << c.label;
        EXPECT_TRUE(record.isNull(f, c.element)) << c.label;
        EXPECT_EQ(record.value(f, c.element), fresh.value(f, c.element))
            << c.label << ": a null element holds the blank value";
        // Walks every element of every field and checks that only the one marked is null.
        for (std::size_t other = 0; other < decl.fields.size(); ++other) {
            for (int e = 0; e < decl.fields[other].dim; ++e) {
                EXPECT_EQ(record.isNull(static_cast<int>(other), e),
                          static_cast<int>(other) == f && e == c.element)
                    << c.label << ": only the element set null is null";
            }
        }
        // A setter that succeeds removes the mark even when it stores the blank value itself.
        ASSERT_TRUE(c.set(record, f, c.element)) << c.label;
        EXPECT_FALSE(record.isNull(f, c.element)) << c.label;
    }

    Record record(decl);
    ASSERT_TRUE(record.setNull(record.field("N")));
    ASSERT_TRUE(record.setNull(record.field("S")));
    // A value of 2^40 does not fit a Long and "abcd" is too long for a three-character Str, so
    // both refusals must keep the null mark.
    EXPECT_FALSE(record.setInt(record.field("N"), std::int64_t{1} << 40));
    EXPECT_FALSE(record.setText(record.field("S"), "abcd"));
    EXPECT_TRUE(record.isNull(record.field("N"))) << "a refused value leaves the mark";
    EXPECT_TRUE(record.isNull(record.field("S")));
    // Clear removes all null marks along with the values.
    record.clear();
    EXPECT_FALSE(record.isNull(record.field("N")));
    EXPECT_FALSE(record.isNull(record.field("S")));
    // TAG has two elements (0 and 1), and the declaration has seven fields (0 to 6), so both of
    // these calls are out of range.
    EXPECT_THROW(record.setNull(record.field("TAG"), 2), std::out_of_range);
    EXPECT_THROW(record.isNull(7), std::out_of_range);
}

// Record equality compares null marks as well as values.
TEST(Record, ANullAndAZeroAreDifferentRecords) {
    FileDecl decl = declOf({Long("N"), Str("S", 3, 2)});
    const Record fresh(decl);
    Record record(decl);
    ASSERT_TRUE(record.setNull(record.field("N")));
    // N reads as zero while null, yet the record still differs from a fresh one.
    EXPECT_NE(record, fresh);
    const Record copy = record;
    EXPECT_TRUE(copy.isNull(copy.field("N"))) << "a copy keeps the marks";
    EXPECT_EQ(copy, record);

    // Element 1 is the second element of S.
    ASSERT_TRUE(record.setNull(record.field("S"), 1));
    ASSERT_TRUE(record.setInt(record.field("N"), 0));
    EXPECT_NE(record, fresh) << "S[2] is still null";
    // Setting the element to the blank text removes the last mark, so equality with fresh holds
    // again.
    ASSERT_TRUE(record.setText(record.field("S"), "", 1));
    EXPECT_EQ(record, fresh) << "no marks left: equal to a record that never had one";
}

// Base declaration for the FileDecl tests: SQL driver, every field type, one DIM field, one column
// name given outright, and two keys, the first with every flag set and the second over three
// fields with none.
FileDecl soundDecl() {
    FileDecl decl;
    decl.prefix = "OPE";
    decl.driver = DriverKind::Sql;
    decl.fields = {Long("ID"),      Short("NIVEL", 3),  Byte("FLAG"),
                   Real("PESO"),    Dec("VALOR", 7, 2), Str("LOGIN", 12),
                   CStr("OBS", 40), Date("DATA"),       Time("HORA")};
    // Index 5 is LOGIN; its column name replaces the default one.
    decl.fields[5].column = "ope_login";
    decl.keys = {KeyDecl{"LOGINKEY", {"LOGIN"}, true, true, true, true},
                 KeyDecl{"KEYDATA", {"DATA", "HORA", "ID"}, false, false, false, false}};
    return decl;
}

TEST(FileDecl, ProblemNamesWhatMakesADeclarationUnusable) {
    struct Case {
        std::string label;
        std::function<void(FileDecl&)> breakIt;
        std::string problemPart;
    };
    // Each case breaks one thing in the sound declaration and names a part the problem text must
    // contain. Names of fields and keys are compared without case, so "id" clashes with ID and
    // "loginkey" with LOGINKEY.
    const std::vector<Case> cases = {
        {"no fields",
         [](FileDecl& d) {
             d.fields.clear();
             d.keys.clear();
         },
         "no fields"},
        {"field twice", [](FileDecl& d) { d.fields.push_back(Long("id")); }, "OPE:id"},
        {"field name", [](FileDecl& d) { d.fields[0].name = "1ID"; }, "identifier"},
        {"column name", [](FileDecl& d) { d.fields[0].column = "a b"; }, "identifier"},
        {"dim 0", [](FileDecl& d) { d.fields[1].dim = 0; }, "DIM"},
        {"decimal bytes", [](FileDecl& d) { d.fields[4].size = 10; }, "DECIMAL"},
        {"decimal places", [](FileDecl& d) { d.fields[4].places = 14; }, "DECIMAL"},
        {"string size", [](FileDecl& d) { d.fields[5].size = 0; }, "STRING"},
        {"cstring size", [](FileDecl& d) { d.fields[6].size = 1; }, "CSTRING"},
        {"size of long", [](FileDecl& d) { d.fields[0].size = 4; }, "OPE:ID"},
        {"key field missing", [](FileDecl& d) { d.keys[1].components.push_back("X"); }, "X"},
        {"key on DIM", [](FileDecl& d) { d.keys[1].components = {"NIVEL"}; }, "DIM"},
        {"unique key empty",
         [](FileDecl& d) {
             // An empty key is sound only while it is not unique; the KEYTMP test covers the sound
             // case.
             d.keys[1].components.clear();
             d.keys[1].unique = true;
         },
         "KEYDATA"},
        {"key twice", [](FileDecl& d) { d.keys[1].name = "loginkey"; }, "loginkey"},
        {"two primary keys", [](FileDecl& d) { d.keys[1].primary = true; }, "primary"},
    };
    // The base must be sound, so that each problem found below comes from its own breakIt.
    ASSERT_EQ(soundDecl().problem(), std::nullopt);
    for (const Case& c : cases) {
        FileDecl decl = soundDecl();
        c.breakIt(decl);
        std::optional<std::string> problem = decl.problem();
        ASSERT_TRUE(problem.has_value()) << c.label;
        EXPECT_THAT(*problem, HasSubstr(c.problemPart)) << c.label;
    }
}

TEST(FileDecl, DeclarationTextReadsBackAsTheSameDeclaration) {
    const FileDecl decl = soundDecl();
    // Declaration text is written by serialize and read back by parseDeclaration.
    std::optional<FileDecl> back = parseDeclaration(decl.serialize());
    ASSERT_TRUE(back.has_value());
    // Serializing the parsed copy must give the same text again, and the checks below compare the
    // parsed parts one by one.
    EXPECT_EQ(back->serialize(), decl.serialize());
    EXPECT_EQ(back->prefix, "OPE");
    ASSERT_EQ(back->fields.size(), decl.fields.size());
    for (std::size_t i = 0; i < decl.fields.size(); ++i) {
        const FieldDecl& a = decl.fields[i];
        const FieldDecl& b = back->fields[i];
        EXPECT_EQ(std::tie(a.name, a.type, a.size, a.places, a.dim, a.column),
                  std::tie(b.name, b.type, b.size, b.places, b.dim, b.column));
    }
    ASSERT_EQ(back->keys.size(), 2u);
    const KeyDecl& k = back->keys[0];
    EXPECT_TRUE(k.primary && k.unique && k.noCase && k.excludeBlank);
    EXPECT_EQ(back->keys[1].components, decl.keys[1].components);
    EXPECT_FALSE(back->keys[1].unique || back->keys[1].noCase || back->keys[1].excludeBlank);
    // Equal record sizes show the field sizes and DIMs survived the round trip.
    EXPECT_EQ(back->recordBytes(), decl.recordBytes());
}

// A work key without components (the legacy files' KEYTMP) is sound and survives the stored
// declaration text.
TEST(FileDecl, KeyWithoutComponentsIsSoundAndReadsBack) {
    FileDecl decl = soundDecl();
    decl.keys.push_back(KeyDecl{"KEYTMP", {}, false, false, false, false});
    // A key with no components that is not unique passes the declaration checks.
    ASSERT_EQ(decl.problem(), std::nullopt);
    std::optional<FileDecl> back = parseDeclaration(decl.serialize());
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->keys.size(), 3u);
    EXPECT_TRUE(back->keys[2].components.empty());
}

TEST(FileDecl, DamagedDeclarationTextIsRefused) {
    const std::string good = soundDecl().serialize();
    // Replaces the first occurrence of from in the sound text, so each entry below damages just
    // one spot.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The damage covers an unknown type word, a size that is not a number, a changed flags word,
    // an extra value on the prefix line, an added index line, and key components that name no
    // field.
    const std::vector<std::string> texts = {
        replaced("LONG", "LONGER"),
        replaced("\tDECIMAL\t7\t", "\tDECIMAL\tseven\t"),
        replaced("\tpucb\t", "\tpucx\t"),
        replaced("prefix", "prefix\textra"),
        good + "index\tX\n",
        replaced("DATA,HORA", "NOPE,HORA"),
        replaced("\tLOGIN\n", "\tNOPE\n"),
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(parseDeclaration(text), std::nullopt) << text;
    }
}

// Offsets add the sizes of the fields before, counting each DIM element: ID 4 plus NIVEL 3x2 puts
// FLAG at 10; FLAG 1, PESO 8 and VALOR 7 then put LOGIN at 26; and 26 + 12 + 40 + 4 + 4 gives 86
// bytes in all.
TEST(FileDecl, OffsetsFollowTheLegacyLayout) {
    const FileDecl decl = soundDecl();
    // ID 4, NIVEL 3x2, FLAG 1, PESO 8, VALOR 7, LOGIN 12, OBS 40, DATA 4, HORA 4.
    EXPECT_EQ(decl.fieldOffset(decl.fieldIndex("FLAG")), 10);
    EXPECT_EQ(decl.fieldOffset(decl.fieldIndex("LOGIN")), 26);
    EXPECT_EQ(decl.recordBytes(), 86);
    // For a DIM element the column is the lowercase field name with a one-based suffix, so element
    // 2 of NIVEL maps to "nivel_3".
    EXPECT_EQ(decl.fields[1].columnName(2), "nivel_3");
    // A column given in the declaration is used as it stands.
    EXPECT_EQ(decl.fields[5].columnName(), "ope_login");
}

}  // namespace
