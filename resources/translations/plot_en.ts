<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Plot</name>
    <message>
        <source>适合扫描</source>
        <translation>Fit to the scan</translation>
    </message>
    <message>
        <source>角度: 000.0000 | 距离: 00000</source>
        <translation>Angle: 000.0000 | Distance: 00000</translation>
    </message>
    <message>
        <source>角度: %1 | 距离: %2(%3)</source>
        <translation>Angle: %1 | Distance: %2(%3)</translation>
    </message>
</context>
</TS>
