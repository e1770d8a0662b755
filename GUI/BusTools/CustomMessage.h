#pragma once

#include <QString>

// One message kept in a custom messages window: the form's fields, by value.
struct CustomMessage
{
    QString name;
    int nodeAddress = 0;
    int sizeIndex = 0;    // 0 "16 bit", 1 "32 bit"
    int commandIndex = 0; // position in the Command box
    QString data;         // up to eight hexadecimal digits, no prefix
    int reg = 0;
    bool extended = false;
    int priority = 0;
    int messageId = 0;
};
