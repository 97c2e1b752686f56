#include "ui/main/lenientnumber.h"

#include <QtTest>

using orvistan::ui::leadingNumber;

class TestLenientNumber : public QObject {
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
};

void TestLenientNumber::reads_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qlonglong>("value");
    QTest::newRow("plain") << "3" << 3LL;
    QTest::newRow("leading blanks") << "  \t12" << 12LL;
    QTest::newRow("trailing text ignored") << "7 icons" << 7LL;
    // The fraction is dropped, not rounded: 2.9 gives 2.
    QTest::newRow("fraction cut") << "2.9" << 2LL;
    QTest::newRow("sign") << "-4" << -4LL;
    QTest::newRow("plus sign") << "+5" << 5LL;
    QTest::newRow("no number") << "abc" << 0LL;
    QTest::newRow("empty") << "" << 0LL;
    QTest::newRow("sign alone") << "-" << 0LL;
    // Too many digits must stop at the largest 64-bit value and not wrap round to a negative
    // number.
    QTest::newRow("saturates") << "99999999999999999999999" << 9223372036854775807LL;
}

void TestLenientNumber::reads() {
    QFETCH(QString, text);
    QFETCH(qlonglong, value);
    QCOMPARE(leadingNumber(text), value);
}

QTEST_MAIN(TestLenientNumber)
#include "tst_lenientnumber.moc"
