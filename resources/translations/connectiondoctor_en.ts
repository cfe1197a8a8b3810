<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>ConnectionDoctorDialog</name>
    <message>
        <source>连接检查</source>
        <translation>Connection check</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>检查连接</source>
        <translation>Check connection</translation>
    </message>
    <message>
        <source>所有串口</source>
        <translation>all serial ports</translation>
    </message>
    <message>
        <source>正在检查 %1 ...</source>
        <translation>Checking %1 ...</translation>
    </message>
    <message>
        <source>%1: 雷达已应答 (%2, %3).</source>
        <translation>%1: a lidar answered (%2, %3).</translation>
    </message>
    <message>
        <source>%1: 没有雷达应答, 原因与解决办法见下.</source>
        <translation>%1: no lidar answered; the causes and fixes are below.</translation>
    </message>
</context>
</TS>
