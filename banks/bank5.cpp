// Test 5: the disk operating system.
#include "banks/banks.hpp"
#include "terminal/cp866.hpp"

namespace kvizor::banks {

using namespace cp866_literals;
using testrun::Question;

// Holds the quiz on DOS itself as a compile-time constant; the answers are 4, 2, 1, 5 and 3. Here
// each question fits in one string, so label n is string n + 1 of its list: answer 4 of the first
// is the fifth string. Breaking a question over two strings would shift that position but not the
// number, which follows the label. The full stop after a command is punctuation, as in "1. a:.",
// where the command is "a:". In the last question options 3, 4 and 5 share io.sys and msdos.sys,
// so the third name decides.
constexpr TestBank kTest5Bank{
    .background = 3,   // cyan
    .textColour = 11,  // light cyan
    .title = "Тест по информатике. Дисковая операционная система (DOS)."_cp866,
    .questions = {{
        Question{4,
                 {
                     "Вопрос №1. Что такое DOS?"_cp866,
                     "1. Прикладная программа, предназначенная для создания файлов."_cp866,
                     "2. Популярная программная оболочка."_cp866,
                     "3. Каталог на диске, в котором хранятся файлы."_cp866,
                     "4. Программа, которая загружается при включении ЭВМ."_cp866,
                     "5. Удобный графический интерфейс."_cp866,
                 }},
        Question{2,
                 {
                     "Вопрос №2. Какая команда может копировать файлы в DOS ?"_cp866,
                     "1. dir."_cp866,
                     "2. copy."_cp866,
                     "3. type."_cp866,
                     "4. chkdsk."_cp866,
                     "5. cd."_cp866,
                 }},
        Question{1,
                 {
                     "Вопрос №3. Какая команда производит смену диска в DOS ?"_cp866,
                     "1. a:."_cp866,
                     "2. ren."_cp866,
                     "3. rd."_cp866,
                     "4. ver."_cp866,
                     "5. vol."_cp866,
                 }},
        Question{5,
                 {
                     "Вопрос №4. Какая команда может создать каталог в DOS ?"_cp866,
                     "1. date."_cp866,
                     "2. format."_cp866,
                     "3. label."_cp866,
                     "4. time."_cp866,
                     "5. md."_cp866,
                 }},
        Question{3,
                 {
                     "Вопрос №5. Какие файлы образуют ядро DOS, необходимое для загрузки ЭВМ?"_cp866,
                     "1. command.com, autoexec.bat, config.sys."_cp866,
                     "2. nc.exe, dirinfo, treeinfo.ncd."_cp866,
                     "3. io.sys, msdos.sys, command.com."_cp866,
                     "4. io.sys, msdos.sys, autoexec.bat."_cp866,
                     "5. io.sys, msdos.sys, config.sys."_cp866,
                 }},
    }},
};

// Copies the finished bank into the object that banks.hpp declares extern. Edits to the questions
// belong in kTest5Bank and arrive here through the copy.
const TestBank kTest5 = kTest5Bank;

}  // namespace kvizor::banks
