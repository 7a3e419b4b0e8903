// The clip information tab: kinds, the rating model, Return and UTF-8.
#include "QN_ClipInfoForm.h"
#include "QN_GuiTestSupport.h"
#include "QN_TextEdit.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

namespace {

using Keys = std::vector<std::string>;

void fillAll(IFK_Properties* bag)
{
    bag->setString("title", "T");
    bag->setString("author", "A");
    bag->setString("copyright", "C");
    bag->setString("mediaKeywords", "K");
    bag->setString("description", "D");
    bag->setString("mediaRating", "BBFC:15");
}

TEST(ClipInfo, KindsChoosePagesAndKeys)
{
    const struct {
        const char* kind;
        QWidget* QN_ClipInfoForm::*page;
        Keys written;
    } cases[] = {
        {"standardLong", &QN_ClipInfoForm::standardLongStackPage,
         {"title", "author", "copyright", "mediaKeywords", "description", "mediaRating"}},
        {"standardShort", &QN_ClipInfoForm::standardShortStackPage, {"title", "author", "copyright"}},
        {"bexamedia", &QN_ClipInfoForm::bexamediaStackPage,
         {"title", "author", "copyright", "mediaKeywords", "description", "mediaRating"}},
        {"none", &QN_ClipInfoForm::emptyStackPage, {}},
        {"StandardLong", nullptr, {}},
    };
    for (const auto& c : cases) {
        QN_ClipInfoForm form;
        form.setMetadataType(QString::fromLatin1(c.kind));
        if (c.page)
            EXPECT_EQ(form.*(c.page), form.widgetStack->currentWidget()) << c.kind;
        TestBag bag;
        fillAll(bag);
        form.setClipInfoProps(bag);
        TestBag empty;
        form.setClipInfoProps(empty);  // shows nothing for absent keys
        for (const auto& key : c.written)
            empty->setString(key.c_str(), "stale");
        form.setTitle(QStringLiteral("New"));
        form.clipInfoProps();
        for (const auto& key : c.written)
            EXPECT_NE("stale", empty.text(key.c_str())) << c.kind << " " << key;
        if (!c.written.empty()) {
            EXPECT_EQ("New", empty.text("title"));
            EXPECT_EQ("", empty.text("author"));
        } else {
            EXPECT_TRUE(form.title().isNull());
            EXPECT_TRUE(bagKeys(empty).empty());
        }
    }
    // The short kind leaves the long keys as they were.
    QN_ClipInfoForm form;
    form.setMetadataType(QStringLiteral("standardShort"));
    TestBag bag;
    fillAll(bag);
    form.setClipInfoProps(bag);
    EXPECT_EQ(QStringLiteral("T"), form.shortTitleLineEdit->text());
    form.clipInfoProps();
    EXPECT_EQ("BBFC:15", bag.text("mediaRating"));
    EXPECT_EQ("K", bag.text("mediaKeywords"));
}

TEST(ClipInfo, LongRatingsRoundTrip)
{
    const struct {
        const char* stored;
        const char* entity;
        const char* criteria;
        const char* description;
        const char* written;
    } cases[] = {
        {"MPAA:PG13", "MPAA", "PG13", "", "MPAA:PG13"},
        {"OFLC:M,\"strong, \"coarse\" language, drugs\"", "OFLC", "M", "strong, \"coarse\" language, drugs",
         "OFLC:M,\"strong, \"coarse\" language, drugs\""},
        {"ESRB:T", "ESRB", "G", "", "ESRB:T"},
        {"PG13", "MPAA", "G", "", "MPAA:G"},
        {"A:B:C", "MPAA", "G", "", "MPAA:G"},
        {"", "MPAA", "G", "", "MPAA:G"},
    };
    for (const auto& c : cases) {
        QN_ClipInfoForm form;
        form.setMetadataType(QStringLiteral("standardLong"));
        TestBag bag;
        bag->setString("mediaRating", c.stored);
        form.setClipInfoProps(bag);
        EXPECT_EQ(QString::fromLatin1(c.entity), form.ratingEntityComboBox->currentText()) << c.stored;
        EXPECT_EQ(QString::fromLatin1(c.description), form.ratingDescriptionTextEdit->toPlainText()) << c.stored;
        if (std::string(c.stored) == "ESRB:T") {
            EXPECT_EQ(QStringLiteral("T"), form.ratingCriteriaComboBox->currentText());
            EXPECT_EQ(0, form.ratingCriteriaComboBox->count());  // a fresh form has no list yet
        } else {
            EXPECT_EQ(QString::fromLatin1(c.criteria), form.ratingCriteriaComboBox->currentText()) << c.stored;
        }
        form.clipInfoProps();
        EXPECT_EQ(c.written, bag.text("mediaRating"));
    }
    // No mediaRating at all: MPAA, G.
    QN_ClipInfoForm form;
    form.setMetadataType(QStringLiteral("standardLong"));
    TestBag bag;
    form.setClipInfoProps(bag);
    form.clipInfoProps();
    EXPECT_EQ("MPAA:G", bag.text("mediaRating"));
    EXPECT_EQ(5, form.ratingCriteriaComboBox->count());
}

TEST(ClipInfo, OperatorEditsOfTheRating)
{
    QN_ClipInfoForm form;
    form.setMetadataType(QStringLiteral("standardLong"));
    TestBag bag;
    bag->setString("mediaRating", "MPAA:R");
    form.setClipInfoProps(bag);
    form.ratingEntityComboBox->setEditText(QString());
    EXPECT_EQ(QStringLiteral("R"), form.formatRating());
    form.ratingDescriptionTextEdit->setPlainText(QStringLiteral("violence"));
    EXPECT_EQ(QStringLiteral("R,\"violence\""), form.formatRating());
    form.ratingCriteriaComboBox->setEditText(QString());
    EXPECT_EQ(QStringLiteral(",\"violence\""), form.formatRating());
    // Typing an entity name switches the criteria list.
    form.ratingEntityComboBox->setEditText(QStringLiteral("BBFC"));
    EXPECT_EQ(6, form.ratingCriteriaComboBox->count());
    EXPECT_EQ(QStringLiteral("U"), form.ratingCriteriaComboBox->currentText());
}

TEST(ClipInfo, BexaMediaRatings)
{
    QN_ClipInfoForm form;
    form.setMetadataType(QStringLiteral("bexamedia"));
    TestBag bag;
    bag->setString("mediaRating", "Older teens");
    form.setClipInfoProps(bag);
    EXPECT_EQ(4, form.bexamediaRatingComboBox->currentIndex());

    // A text that is none of the seven goes back unchanged, and the next job
    // without a rating does not inherit it.
    TestBag foreign;
    foreign->setString("mediaRating", "PG-ish");
    form.setClipInfoProps(foreign);
    EXPECT_EQ(QStringLiteral("PG-ish"), form.bexamediaRatingComboBox->currentText());
    form.clipInfoProps();
    EXPECT_EQ("PG-ish", foreign.text("mediaRating"));
    TestBag next;
    form.setClipInfoProps(next);
    EXPECT_EQ(7, form.bexamediaRatingComboBox->count());
    EXPECT_EQ(QStringLiteral("Not rated"), form.bexamediaRatingComboBox->currentText());
    form.clipInfoProps();
    EXPECT_EQ("Not rated", next.text("mediaRating"));
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(form.bexamediaRatingComboBox->itemText(i).contains(QStringLiteral("PG-ish")));

    QSignalSpy nonVisible(&form, &QN_ClipInfoForm::nonVisibleValueChanged);
    form.bexamediaRatingComboBox->setCurrentIndex(2);
    EXPECT_EQ(1, nonVisible.count());
}

TEST(ClipInfo, ReturnInEveryFieldIsAVisibleEdit)
{
    QN_ClipInfoForm form;
    QSignalSpy visible(&form, &QN_ClipInfoForm::valueChanged);
    const QList<QLineEdit*> lineEdits = {
        form.titleLineEdit,          form.authorLineEdit,         form.copyrightLineEdit,
        form.keywordsLineEdit,       form.shortTitleLineEdit,     form.shortAuthorLineEdit,
        form.shortCopyrightLineEdit, form.bexamediaTitleLineEdit, form.bexamediaAuthorLineEdit,
        form.bexamediaCopyrightLineEdit, form.bexamediaKeywordsLineEdit};
    ASSERT_EQ(11, lineEdits.size());
    int expected = 0;
    for (QLineEdit* e : lineEdits) {
        QTest::keyClick(e, Qt::Key_Return);
        EXPECT_EQ(++expected, visible.count()) << e->objectName().toStdString();
    }
    for (QN_TextEdit* e : {form.descriptionTextEdit, form.ratingDescriptionTextEdit, form.bexamediaDescriptionTextEdit}) {
        e->setPlainText(QStringLiteral("a"));
        e->moveCursor(QTextCursor::End);
        QTest::keyClick(e, Qt::Key_Return);
        EXPECT_EQ(++expected, visible.count()) << e->objectName().toStdString();
        EXPECT_EQ(QStringLiteral("a\n"), e->toPlainText());
    }
    EXPECT_TRUE(form.descriptionTextEdit->tabChangesFocus());
    EXPECT_TRUE(form.ratingDescriptionTextEdit->tabChangesFocus());
    EXPECT_FALSE(form.bexamediaDescriptionTextEdit->tabChangesFocus());
    EXPECT_EQ(QSize(0, 50), form.descriptionTextEdit->sizeHint());
}

TEST(ClipInfo, NonLatinTextsRoundTripAsUtf8)
{
    QN_ClipInfoForm form;
    form.setMetadataType(QStringLiteral("standardLong"));
    const char* title = "Ночь в Токио — 東京の夜 & more";
    TestBag bag;
    bag->setString("title", title);
    bag->setString("description", "line one\nzweite Zeile ü");
    form.setClipInfoProps(bag);
    EXPECT_EQ(QString::fromUtf8(title), form.title());
    form.clipInfoProps();
    EXPECT_EQ(title, bag.text("title"));
    EXPECT_EQ("line one\nzweite Zeile ü", bag.text("description"));
}

}  // namespace
