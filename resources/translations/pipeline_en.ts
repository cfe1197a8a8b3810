<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>ScanReadouts</name>
    <message>
        <source>%1K</source>
        <translation>%1K</translation>
    </message>
</context>
<context>
    <name>ScanExport</name>
    <message>
        <source>保存数据</source>
        <translation>Save data</translation>
    </message>
</context>
<context>
    <name>MotionControl</name>
    <message>
        <source>设置顺时针方向成功</source>
        <translation>Set clockwise rotation to succeed</translation>
    </message>
    <message>
        <source>设置逆时针方向成功</source>
        <translation>Set counterclockwise rotation to succeed</translation>
    </message>
</context>
<context>
    <name>SampleRateDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
