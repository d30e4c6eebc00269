// The user-category dialog: asks on the first start whether the user is a
// telecom user or a mobile user and stores the choice ("Delfault").
#pragma once

#include <QDialog>

class QButtonGroup;
class QLabel;
class QPushButton;
class QGroupBox;

class TfrmServiceIPSet : public QDialog {
    Q_OBJECT
public:
    explicit TfrmServiceIPSet(QWidget* owner = nullptr);

    // Index of the chosen item: 0 "电信用户", 1 "移动用户".
    int ItemIndex() const;

    QLabel* Label1 = nullptr;
    QGroupBox* RadioGroup1 = nullptr;
    QPushButton* Button1 = nullptr;  // "确定(&Y)"
    QPushButton* Button2 = nullptr;  // "取消(&C)"

public slots:
    // Stores the chosen index as the user category and closes with OK.
    void Button1Click();

private:
    QButtonGroup* items_ = nullptr;
};

// The dialog while it is shown at start-up (null otherwise).
extern TfrmServiceIPSet* frmServiceIPSet;
