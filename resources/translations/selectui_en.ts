<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>&lt;FONT size=4&gt;&lt;div&gt;&lt;b&gt;对于发生的错误，表示诚挚的歉意&lt;/b&gt;&lt;br/&gt;&lt;/div&gt;</source>
        <translation>&lt;FONT size=4&gt;&lt;div&gt;&lt;b&gt;We sincerely apologize for the mistakes that occurred&lt;/b&gt;&lt;br/&gt;&lt;/div&gt;</translation>
    </message>
    <message>
        <source>&lt;div&gt;错误代码：%1&lt;/div&gt;&lt;div&gt;错误地址：%2&lt;/div&gt;&lt;/FONT&gt;</source>
        <translation>&lt;div&gt;error code：%1&lt;/div&gt;&lt;div&gt;error address：%2&lt;/div&gt;&lt;/FONT&gt;</translation>
    </message>
    <message>
        <source>程式崩溃</source>
        <translation>Progress crash</translation>
    </message>
</context>
<context>
    <name>SelectUI</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>掉电保护</source>
        <translation>Power-off protection</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>深黑</source>
        <translation>darkblack</translation>
    </message>
    <message>
        <source>浅蓝色</source>
        <translation>lightblue</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>英文</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>darkblack</source>
        <translation>darkblack</translation>
    </message>
    <message>
        <source>lightblue</source>
        <translation>lightblue</translation>
    </message>
    <message>
        <source>选择雷达型号</source>
        <translation>Select Lidar model</translation>
    </message>
    <message>
        <source>雷达型号:</source>
        <translation>Lidar Model:</translation>
    </message>
    <message>
        <source>输入波特率</source>
        <translation>Input baudrate</translation>
    </message>
    <message>
        <source>波特率:</source>
        <translation>Baudrate:</translation>
    </message>
    <message>
        <source>选择信号质量</source>
        <translation>Select Intensity</translation>
    </message>
    <message>
        <source>信号质量:</source>
        <translation>Intensity:</translation>
    </message>
    <message>
        <source>%1(%2)</source>
        <translation>%1(%2)</translation>
    </message>
    <message>
        <source>%1(%2-%3)</source>
        <translation>%1(%2-%3)</translation>
    </message>
    <message>
        <source>连接雷达失败.</source>
        <translation>Failed to connect lidar.</translation>
    </message>
    <message>
        <source>是否继续?</source>
        <translation>Continue?</translation>
    </message>
    <message>
        <source>雷达设备连接出现意外错误.</source>
        <translation>Abnormal connection of lidar.</translation>
    </message>
    <message>
        <source>雷达设备连接错误.即将退出</source>
        <translation>Lidar is connection error.it is about to exit</translation>
    </message>
    <message>
        <source>是否重试</source>
        <translation>Retry?</translation>
    </message>
    <message>
        <source>正常曝光模式</source>
        <translation>Normal Exposure </translation>
    </message>
    <message>
        <source>低曝光模式</source>
        <translation>Low Exposure</translation>
    </message>
    <message>
        <source>     [待机] 型号: %1    固件版本: %2.%3   硬件版本: %4   序列号: %5   曝光: %6</source>
        <translation>     [Standby] Model: %1    Firmware version: %2.%3   Hardware version: %4   Serial Number: %5   Exposure: %6.</translation>
    </message>
    <message>
        <source>开启</source>
        <translation>ON</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>OFF</translation>
    </message>
    <message>
        <source>当前雷达默认掉电保护功能是%1.是否确定%2?</source>
        <translation>The current lidar default power-off protection function is %1.is it OK to %2?</translation>
    </message>
</context>
</TS>
