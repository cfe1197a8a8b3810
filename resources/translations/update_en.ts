<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>有可用更新</source>
        <translation>Available updates</translation>
    </message>
    <message>
        <source>是否要更新 %1 到 %2.%3</source>
        <translation>%1 version %2.%3 is updatable. Is it updated?</translation>
    </message>
    <message>
        <source>无可用更新</source>
        <translation>No update available</translation>
    </message>
    <message>
        <source>%1 已是最新版本.</source>
        <translation>%1 is latest version.</translation>
    </message>
    <message>
        <source>更新完成... 将重启..... </source>
        <translation>After the update is completed... the application will be restarted..... </translation>
    </message>
</context>
</TS>
