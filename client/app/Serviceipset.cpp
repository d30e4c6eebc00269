/*
 * Builds a fixed-size dialog with two exclusive radio buttons, ids 0 and 1, with the first one
 * checked. "确定" stores the checked id through Globle::WriteUserCategory and accepts; "取消" rejects
 * without storing anything.
 */
#include "client/app/Serviceipset.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "client/session/Globle.h"

TfrmServiceIPSet* frmServiceIPSet = nullptr;

TfrmServiceIPSet::TfrmServiceIPSet(QWidget* owner) : QDialog(owner) {
    setObjectName("frmServiceIPSet");
    setWindowTitle(QStringLiteral("请选择用户类别"));
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);

    Label1 = new QLabel(QStringLiteral("请选择用户类别"), this);
    Label1->setObjectName("Label1");

    RadioGroup1 = new QGroupBox(this);
    RadioGroup1->setObjectName("RadioGroup1");
    items_ = new QButtonGroup(this);
    auto* itemsLayout = new QVBoxLayout(RadioGroup1);
    const QString names[] = {QStringLiteral("电信用户"), QStringLiteral("移动用户")};
    for (int i = 0; i < 2; ++i) {
        auto* item = new QRadioButton(names[i], RadioGroup1);
        // Ids equal the positions in names, so checkedId gives the item index directly.
        items_->addButton(item, i);
        itemsLayout->addWidget(item);
    }
    // The group is exclusive and starts with an item checked, so ItemIndex returns 0 or 1 rather
    // than -1.
    items_->button(0)->setChecked(true);

    Button1 = new QPushButton(QStringLiteral("确定(&Y)"), this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("取消(&C)"), this);
    Button2->setObjectName("Button2");
    connect(Button1, &QPushButton::clicked, this, &TfrmServiceIPSet::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(RadioGroup1);
    layout->addLayout(buttons);
    setSizeGripEnabled(false);
    // The layout fixes the dialog at its contents' size, so it cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

int TfrmServiceIPSet::ItemIndex() const { return items_->checkedId(); }

void TfrmServiceIPSet::Button1Click() {
    Globle::WriteUserCategory(ItemIndex());
    accept();
}
