// The clip information tab: title, author, copyright, keywords,
// description and content rating, on one page per metadata kind.
#pragma once

#include <QString>
#include <QWidget>

#include "QN_FormSupport.h"

class IFK_Properties;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QN_TextEdit;

class QN_ClipInfoForm : public QWidget
{
    Q_OBJECT

public:
    explicit QN_ClipInfoForm(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~QN_ClipInfoForm() override;

    QStackedWidget* widgetStack;
    QWidget* standardLongStackPage;
    QWidget* standardShortStackPage;
    QWidget* bexamediaStackPage;
    QWidget* emptyStackPage;
    QLineEdit* titleLineEdit;
    QLineEdit* authorLineEdit;
    QLineEdit* copyrightLineEdit;
    QLineEdit* keywordsLineEdit;
    QN_TextEdit* descriptionTextEdit;
    QComboBox* ratingEntityComboBox;
    QComboBox* ratingCriteriaComboBox;
    QN_TextEdit* ratingDescriptionTextEdit;
    QLineEdit* shortTitleLineEdit;
    QLineEdit* shortAuthorLineEdit;
    QLineEdit* shortCopyrightLineEdit;
    QLineEdit* bexamediaTitleLineEdit;
    QLineEdit* bexamediaAuthorLineEdit;
    QLineEdit* bexamediaCopyrightLineEdit;
    QLineEdit* bexamediaKeywordsLineEdit;
    QN_TextEdit* bexamediaDescriptionTextEdit;
    QComboBox* bexamediaRatingComboBox;
    QLabel* textLabel1;

    QString metadataType() const { return m_kind; }

    virtual void destroy();
    virtual IFK_Properties* clipInfoProps();
    virtual void setTitle(const QString& text);
    virtual QString title();
    virtual void setAuthor(const QString& text);
    virtual QString author();
    virtual void setCopyright(const QString& text);
    virtual QString copyright();
    virtual void setKeywords(const QString& text);
    virtual QString keywords();
    virtual void setDescription(const QString& text);
    virtual QString description();
    virtual void parseRating(const QString& text);
    virtual QString formatRating();

public slots:
    virtual void setMetadataType(const QString& kind);
    virtual void setClipInfoProps(IFK_Properties* props);
    virtual void ratingEntityChanged();

protected slots:
    virtual void languageChange();

signals:
    void nonVisibleValueChanged();
    void valueChanged();

private:
    enum Field { TitleField, AuthorField, CopyrightField, KeywordsField };
    void init();
    QLineEdit* lineEditFor(Field field) const;
    QN_TextEdit* descriptionEditor() const;
    void resetLongRating();
    // Removes the stand-in item of a BexaMedia rating that is none of the
    // seven texts.
    void dropForeignRating();

    IFK_Properties* m_props;
    QString m_kind;
    QN_CaptionTable m_captions;
};
